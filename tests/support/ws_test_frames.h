#pragma once

#include <cstdint>
#include <string>

#include "base/bytes.h"

namespace kestrova::test {

// A frame as a browser sends it: masked with a fixed key, FIN set unless
// it is a fragment with more to come.
inline Bytes maskedFrame(std::uint8_t opcode, const std::string& payload, bool fin = true) {
  const std::uint8_t key[4] = {0x37, 0xfa, 0x21, 0x3d};
  Bytes f;
  f.push_back(static_cast<char>((fin ? 0x80 : 0) | opcode));
  std::uint64_t n = payload.size();
  if (n < 126) {
    f.push_back(static_cast<char>(0x80 | n));
  } else if (n <= 65535) {
    f.push_back(static_cast<char>(0x80 | 126));
    f.push_back(static_cast<char>(n >> 8));
    f.push_back(static_cast<char>(n & 0xFF));
  } else {
    f.push_back(static_cast<char>(0x80 | 127));
    for (int s = 56; s >= 0; s -= 8) f.push_back(static_cast<char>((n >> s) & 0xFF));
  }
  for (auto k : key) f.push_back(static_cast<char>(k));
  for (std::size_t i = 0; i < payload.size(); ++i) {
    f.push_back(static_cast<char>(static_cast<std::uint8_t>(payload[i]) ^ key[i % 4]));
  }
  return f;
}

}  // namespace kestrova::test
