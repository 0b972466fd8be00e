#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

// Whether `a` and `b` are equal with ASCII letters of either case (header
// names, URL schemes and hosts).
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// Percent-decoding as URL parsing does it; none for a malformed escape.
std::optional<std::string> percentDecoded(std::string_view text);

}  // namespace kestrova
