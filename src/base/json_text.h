#pragma once

#include <string>
#include <string_view>

namespace kestrova {

// The JSON string literal of `text`, quotes included.
std::string quote(std::string_view text);

// A number in the shortest decimal form that reads back to the same value,
// with ".0" on whole numbers (0.5, 1.0, 1920.0). Not-a-number and infinities,
// which JSON cannot carry, become 0.0.
std::string jsonNumber(double value);

}  // namespace kestrova
