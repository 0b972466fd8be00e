/*
 * Builds network endpoints from raw address bytes or from text, and writes them back as host and
 * port. Text that is not a literal IPv4 or IPv6 address becomes a named endpoint, kept as given
 * and without any lookup here.
 */
#include <arpa/inet.h>

#include <cstring>

#include "server/transport.h"

namespace kestrova {

Endpoint Endpoint::ipv4(std::array<std::uint8_t, 4> a, std::uint16_t port) {
  Endpoint e;
  e.family = Family::IPv4;
  // An IPv4 address uses only the first four bytes, which is where text() reads it.
  std::memcpy(e.bytes.data(), a.data(), 4);
  e.port = port;
  return e;
}

Endpoint Endpoint::ipv6(std::array<std::uint8_t, 16> a, std::uint16_t port) {
  Endpoint e;
  e.family = Family::IPv6;
  e.bytes = a;
  e.port = port;
  return e;
}

Endpoint Endpoint::parse(const std::string& host, std::uint16_t port) {
  std::array<std::uint8_t, 16> buf{};
  if (inet_pton(AF_INET, host.c_str(), buf.data()) == 1) {
    return ipv4({buf[0], buf[1], buf[2], buf[3]}, port);
  }
  if (inet_pton(AF_INET6, host.c_str(), buf.data()) == 1) return ipv6(buf, port);
  Endpoint e;
  e.family = Family::Named;
  e.name = host;
  e.port = port;
  return e;
}

std::string Endpoint::text() const {
  char buf[INET6_ADDRSTRLEN] = {};
  switch (family) {
    case Family::IPv4:
      inet_ntop(AF_INET, bytes.data(), buf, sizeof buf);
      return std::string(buf) + ":" + std::to_string(port);
    case Family::IPv6: {
      // The brackets keep the address's own colons apart from the port: "::1" with port 80 gives
      // "[::1]:80".
      inet_ntop(AF_INET6, bytes.data(), buf, sizeof buf);
      std::string out = "[";
      out.append(buf).append("]:").append(std::to_string(port));
      return out;
    }
    case Family::Named:
      break;
  }
  return name + ":" + std::to_string(port);
}

}  // namespace kestrova
