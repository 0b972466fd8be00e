// A stored Web Push endpoint as any text: an audience or nothing, and an
// audience is always a bare https origin a push service can compare with
// its own: no user information, path, query or fragment, the host in lower
// case, a port only when it is not 443.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "notify/push_audience.h"

using namespace kestrova;

namespace {

bool isHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

bool isIPv6Char(char c) {
  return (c >= 'a' && c <= 'f') || (c >= '0' && c <= '9') || c == ':' || c == '.';
}

// "host" or "[ipv6]", then optionally ":" and a port other than 443.
bool isOrigin(std::string_view rest) {
  std::string_view host;
  std::string_view port;
  if (!rest.empty() && rest[0] == '[') {
    auto close = rest.find(']');
    if (close == std::string_view::npos || close < 3) return false;
    for (char c : rest.substr(1, close - 1))
      if (!isIPv6Char(c)) return false;
    host = rest.substr(0, close + 1);
    rest.remove_prefix(close + 1);
    if (!rest.empty() && rest[0] != ':') return false;
    if (!rest.empty()) port = rest.substr(1);
    if (!rest.empty() && port.empty()) return false;
  } else {
    auto colon = rest.find(':');
    host = rest.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = rest.substr(colon + 1);
      if (port.empty()) return false;
    }
    if (host.empty()) return false;
    for (char c : host)
      if (!isHostChar(c)) return false;
  }
  if (port.empty()) return true;
  if (port.size() > 5 || (port.size() > 1 && port[0] == '0')) return false;
  for (char c : port)
    if (c < '0' || c > '9') return false;
  const long number = std::stol(std::string(port));
  return number <= 65535 && number != 443;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view endpoint(reinterpret_cast<const char*>(data), size);
  const auto audience = pushAudience(endpoint);
  if (!audience) return 0;
  if (audience->rfind("https://", 0) != 0) std::abort();
  if (!isOrigin(std::string_view(*audience).substr(8))) std::abort();
  // Only an https endpoint has one, and the origin is its own audience, as
  // is any path under it.
  if (endpoint.size() < 6) std::abort();
  for (std::size_t i = 0; i < 6; ++i)
    if (std::tolower(static_cast<unsigned char>(endpoint[i])) != "https:"[i]) std::abort();
  if (pushAudience(*audience) != audience) std::abort();
  if (pushAudience(*audience + "/wpush/x?y=1") != audience) std::abort();
  return 0;
}
