#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrova::KeyCodes {

// Named keys of the "key" and "combo" messages, by lower-case name.
std::optional<std::uint16_t> named(std::string_view lowerName);
// The Mac virtual key code of a browser's physical key code (`KeyboardEvent.code`)
// on an ANSI keyboard.
std::optional<std::uint16_t> dom(std::string_view code);
// Command, Shift, Caps Lock, Option and Control on either side: these travel
// only as flags.
bool isModifier(std::uint16_t code);

}  // namespace kestrova::KeyCodes
