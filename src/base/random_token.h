#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace kestrova {

// Fills `size` bytes at `out` with secure random bytes. Tokens, request ids
// and codes are drawn only through one of these.
using RandomSource = std::function<void(unsigned char* out, std::size_t size)>;

// OpenSSL's RAND_bytes. If the generator ever fails the process stops: a
// predictable token would let anyone in, and there is no safe value to
// hand back instead.
RandomSource systemRandom();

// 24 random bytes as 48 lower-case hexadecimal characters: device tokens and
// request ids.
std::string randomToken(const RandomSource& random);
// 6 random bytes as 12 lower-case hexadecimal characters: device ids.
std::string shortID(const RandomSource& random);

}  // namespace kestrova
