#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova {

// Where a pairing attempt came from, as the registry counts wrong codes and
// open requests. One peer is one IPv4 address, or one IPv6 /64 network (a
// home or a provider hands a whole /64 to one subscriber, so any address in
// it is the same peer); an IPv4-mapped IPv6 address is its IPv4 address.
// A value; the key is for comparing, not for showing.
class PeerAddress {
 public:
  static PeerAddress ipv4(const std::array<std::uint8_t, 4>& bytes);
  static PeerAddress ipv6(const std::array<std::uint8_t, 16>& bytes);
  // A peer known only by a name, not by a numeric address.
  static PeerAddress named(std::string_view name);

  const std::string& key() const { return key_; }

  auto operator<=>(const PeerAddress&) const = default;

 private:
  explicit PeerAddress(std::string key) : key_(std::move(key)) {}
  std::string key_;
};

}  // namespace kestrova
