#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace kestrova {

// Standard base64 with "+", "/" and "=" padding, as stored in devices.json.
std::string base64Encode(std::string_view bytes);
// Strict: no white space, padding exactly where required. None on bad input.
std::optional<Bytes> base64Decode(std::string_view text);
// base64url: "-" and "_" in place of "+" and "/", no "=" padding.
std::string base64URL(std::string_view bytes);

}  // namespace kestrova
