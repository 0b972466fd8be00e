/*
 * Draws bytes from a given random source and spells them as hexadecimal text; systemRandom
 * supplies the source backed by OpenSSL.
 */
#include "base/random_token.h"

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
    // High half first, so 0x3F reads "3f".
    text.push_back(digits[b >> 4]);
    text.push_back(digits[b & 0x0F]);
  }
  return text;
}

}  // namespace

RandomSource systemRandom() {
  return [](unsigned char* out, std::size_t size) {
    while (size > 0) {
      // RAND_bytes takes its length as an int, so a larger request is filled in several chunks.
      int chunk = size > INT_MAX ? INT_MAX : static_cast<int>(size);
      // Compared with 1 because failure can also be reported as -1, which would count as true.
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

}  // namespace kestrova
