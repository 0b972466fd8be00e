#include "notify/push_audience.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <cctype>

#include "base/url_text.h"

namespace kestrova {
namespace {

// A DNS host name as push services have them. Escapes and the other
// characters a URL allows in a name would make an origin the service never
// compares equal to its own.
bool isHostName(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    const auto u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::optional<std::string> pushAudience(std::string_view endpoint) {
  auto parsed = boost::urls::parse_absolute_uri(endpoint);
  if (!parsed || !equalsIgnoringCase(parsed->scheme(), "https") || !parsed->has_authority()) {
    return std::nullopt;
  }
  std::string host;
  switch (parsed->host_type()) {
    case boost::urls::host_type::name:
      if (!isHostName(parsed->encoded_host())) return std::nullopt;
      host = lowered(parsed->encoded_host());
      break;
    case boost::urls::host_type::ipv4:
      host = parsed->host_ipv4_address().to_string();
      break;
    case boost::urls::host_type::ipv6:
      host = "[" + parsed->host_ipv6_address().to_string() + "]";
      break;
    default:  // none, or an IPvFuture literal
      return std::nullopt;
  }

  std::string origin = "https://" + host;
  // An empty port is the default one; leading zeros name the same port.
  std::string_view digits;
  if (parsed->has_port()) digits = parsed->port();
  unsigned long port = 0;
  for (char c : digits) {
    port = port * 10 + static_cast<unsigned long>(c - '0');
    if (port > 65535) return std::nullopt;
  }
  if (!digits.empty() && port != 443) origin += ":" + std::to_string(port);
  return origin;
}

}  // namespace kestrova
