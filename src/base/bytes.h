#pragma once

#include <string>

namespace kestrova {

// A byte string. std::string holds any bytes, including NUL, and lets text
// and binary payloads share one type without copies.
using Bytes = std::string;

}  // namespace kestrova
