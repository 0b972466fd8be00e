#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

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

// Constant-time comparison of secrets. False when `a` is empty or the
// lengths differ; otherwise the time taken depends only on the length, not
// on where the strings differ.
bool equal(std::string_view a, std::string_view b);

// Shorter tokens never identify a device, whatever a record holds.
inline constexpr std::size_t minimumTokenLength = 16;

// Number of code points in UTF-8 text: every byte that is not a
// continuation byte starts one.
std::size_t codePointCount(std::string_view text);

}  // namespace kestrova
