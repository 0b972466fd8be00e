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
// base64url text to bytes: strict base64 after the substitutions and the
// padding; none for invalid text, empty bytes for empty text.
std::optional<Bytes> base64URLDecode(std::string_view text);

}  // namespace kestrova
