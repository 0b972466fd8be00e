#pragma once

#include <cstddef>
#include <string_view>

#include "base/random_token.h"

namespace kestrova {

// Constant-time comparison of secrets. False when `a` is empty or the
// lengths differ; otherwise the time taken depends only on the length, not
// on where the strings differ.
bool equal(std::string_view a, std::string_view b);

// Shorter tokens never identify a device, whatever a record holds.
inline constexpr std::size_t minimumTokenLength = 16;

}  // namespace kestrova
