/*
 * Turns an address into a text key whose prefix names its kind, so peers of different kinds never
 * compare equal, while addresses that count as one peer share a key.
 */
#include "access/peer_address.h"

#include <algorithm>

namespace kestrova {

PeerAddress PeerAddress::ipv4(const std::array<std::uint8_t, 4>& bytes) {
  std::string key = "v4:";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) key += '.';
    key += std::to_string(bytes[i]);
  }
  return PeerAddress(std::move(key));
}

PeerAddress PeerAddress::ipv6(const std::array<std::uint8_t, 16>& bytes) {
  constexpr std::array<std::uint8_t, 12> mappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::equal(mappedPrefix.begin(), mappedPrefix.end(), bytes.begin())) {
    // The last four bytes are the IPv4 address, so a mapped peer shares its wrong code count with
    // plain IPv4.
    return ipv4({bytes[12], bytes[13], bytes[14], bytes[15]});
  }
  // Only the network half counts: the interface half is the peer's to choose.
  static constexpr char hex[] = "0123456789abcdef";
  std::string key = "v6:";
  for (std::size_t i = 0; i < 8; ++i) {
    key += hex[bytes[i] >> 4];
    key += hex[bytes[i] & 0xF];
  }
  key += "/64";
  return PeerAddress(std::move(key));
}

PeerAddress PeerAddress::named(std::string_view name) {
  return PeerAddress("name:" + std::string(name));
}

}  // namespace kestrova
