#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrova::KeyCodes {

// The left modifier keys, which a `press` without a key presses alone. Macs
// have no Super key: its code lies above the Mac's 7-bit key codes, where no
// real key can take it.
constexpr std::uint16_t kCommandKey = 55;
constexpr std::uint16_t kShiftKey = 56;
constexpr std::uint16_t kOptionKey = 58;
constexpr std::uint16_t kControlKey = 59;
constexpr std::uint16_t kSuperKey = 128;

// Named keys of the "key" and "combo" messages, by lower-case name.
std::optional<std::uint16_t> named(std::string_view lowerName);
// The Mac virtual key code of a browser's physical key code (`KeyboardEvent.code`)
// on an ANSI keyboard.
std::optional<std::uint16_t> dom(std::string_view code);
// Command, Shift, Caps Lock, Option and Control on either side, and Super:
// these travel only as flags.
bool isModifier(std::uint16_t code);

}  // namespace kestrova::KeyCodes
