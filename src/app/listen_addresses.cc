#include "app/listen_addresses.h"

#include <algorithm>
#include <charconv>

#include "base/text.h"

namespace kestrova {
namespace {

// Splits at "." and keeps the parts that parse as decimal integers.
std::vector<long> dottedNumbers(const std::string& text) {
  std::vector<long> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t dot = text.find('.', start);
    if (dot == std::string::npos) dot = text.size();
    const char* first = text.data() + start;
    const char* last = text.data() + dot;
    long value = 0;
    auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec == std::errc() && ptr == last && first != last) parts.push_back(value);
    start = dot + 1;
  }
  return parts;
}

}  // namespace

bool isTailscaleAddress(const std::string& address) {
  auto parts = dottedNumbers(address);
  return parts.size() == 4 && parts[0] == 100 && parts[1] >= 64 && parts[1] <= 127;
}

bool isHomeNetworkInterface(const std::string& name) {
  return startsWith(name, "en") || startsWith(name, "eth") || startsWith(name, "wl");
}

ListenChoice chooseListenAddresses(const std::vector<InterfaceAddress>& interfaces,
                                   const std::optional<std::string>& magicDNSName) {
  ListenChoice choice;
  choice.host = "127.0.0.1";
  for (const auto& entry : interfaces) {
    if (isTailscaleAddress(entry.address)) {
      choice.addresses.push_back(entry.address);
      choice.host = entry.address;
      break;
    }
  }
  if (magicDNSName) choice.host = *magicDNSName;
  const bool noRemoteHost = choice.host == "127.0.0.1";
  for (const auto& entry : interfaces) {
    if (!isHomeNetworkInterface(entry.interface)) continue;
    const auto& a = entry.address;
    if (!startsWith(a, "10.") && !startsWith(a, "192.168.") && !startsWith(a, "172.")) continue;
    if (std::find(choice.addresses.begin(), choice.addresses.end(), a) == choice.addresses.end()) {
      choice.addresses.push_back(a);
    }
    // A phone opening 127.0.0.1 would reach itself: at home the direct link
    // names the address the phone can reach.
    if (noRemoteHost) choice.host = a;
    break;
  }
  // Without a Tailscale address this computer's own browser opens the
  // program at 127.0.0.1 too.
  if (noRemoteHost) choice.addresses.push_back("127.0.0.1");
  return choice;
}

}  // namespace kestrova
