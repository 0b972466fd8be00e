#include "access/token.h"

#include <openssl/rand.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "base/log.h"

namespace kestrova {
namespace {

std::string randomHex(const RandomSource& random, std::size_t bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::vector<unsigned char> raw(bytes);
  random(raw.data(), raw.size());
  std::string text;
  text.reserve(bytes * 2);
  for (unsigned char b : raw) {
    text.push_back(digits[b >> 4]);
    text.push_back(digits[b & 0x0F]);
  }
  return text;
}

}  // namespace

RandomSource systemRandom() {
  return [](unsigned char* out, std::size_t size) {
    while (size > 0) {
      int chunk = size > INT_MAX ? INT_MAX : static_cast<int>(size);
      if (RAND_bytes(out, chunk) != 1) {
        logSystem("Kestrova stopped: the secure random source failed");
        std::abort();
      }
      out += chunk;
      size -= static_cast<std::size_t>(chunk);
    }
  };
}

std::string randomToken(const RandomSource& random) { return randomHex(random, 24); }

std::string shortID(const RandomSource& random) { return randomHex(random, 6); }

bool equal(std::string_view a, std::string_view b) {
  if (a.empty() || a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  }
  return diff == 0;
}

std::size_t codePointCount(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

}  // namespace kestrova
