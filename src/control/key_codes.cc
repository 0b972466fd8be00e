/*
 * Turns key names and browser key codes into Mac virtual key codes by scanning constant tables,
 * and tells modifier codes from the rest. Both lookups share one exact, case-sensitive comparison
 * and give nullopt for a name their table lacks. Callers must test for that and not for zero,
 * because code 0 is a real key, the letter A. The tables are fixed at compile time, so lookups
 * share no changing state.
 */
#include "control/key_codes.h"

#include <iterator>
#include <utility>

namespace kestrova::KeyCodes {
namespace {

using Row = std::pair<std::string_view, std::uint16_t>;

// Two names may share a code: "esc" and "escape" both give 53. Letters are listed one by one, so
// "b" finds nothing here although "KeyB" is in kDom.
constexpr Row kNamed[] = {
    {"return", 36}, {"backspace", 51}, {"escape", 53}, {"esc", 53}, {"tab", 48}, {"space", 49},
    {"left", 123},  {"right", 124},    {"down", 125},  {"up", 126}, {"a", 0},    {"c", 8},
    {"v", 9},       {"x", 7},          {"z", 6},       {"w", 13},   {"q", 12},   {"f", 3},
    {"t", 17},      {"n", 45},         {"l", 37},      {"r", 15},
};
// Adding or dropping a row stops the build until this count follows; a wrong code or a repeated
// name goes unnoticed.
static_assert(std::size(kNamed) == 22);

// The codes follow no order that could be computed: Digit5 is 23 but Digit6 is 22, and Numpad7 is
// 89 but Numpad8 is 91.
constexpr Row kDom[] = {
    {"KeyA", 0},
    {"KeyB", 11},
    {"KeyC", 8},
    {"KeyD", 2},
    {"KeyE", 14},
    {"KeyF", 3},
    {"KeyG", 5},
    {"KeyH", 4},
    {"KeyI", 34},
    {"KeyJ", 38},
    {"KeyK", 40},
    {"KeyL", 37},
    {"KeyM", 46},
    {"KeyN", 45},
    {"KeyO", 31},
    {"KeyP", 35},
    {"KeyQ", 12},
    {"KeyR", 15},
    {"KeyS", 1},
    {"KeyT", 17},
    {"KeyU", 32},
    {"KeyV", 9},
    {"KeyW", 13},
    {"KeyX", 7},
    {"KeyY", 16},
    {"KeyZ", 6},
    {"Digit0", 29},
    {"Digit1", 18},
    {"Digit2", 19},
    {"Digit3", 20},
    {"Digit4", 21},
    {"Digit5", 23},
    {"Digit6", 22},
    {"Digit7", 26},
    {"Digit8", 28},
    {"Digit9", 25},
    {"Minus", 27},
    {"Equal", 24},
    {"BracketLeft", 33},
    {"BracketRight", 30},
    {"Backslash", 42},
    {"Semicolon", 41},
    {"Quote", 39},
    {"Comma", 43},
    {"Period", 47},
    {"Slash", 44},
    {"Backquote", 50},
    {"IntlBackslash", 10},
    {"Enter", 36},
    {"Tab", 48},
    {"Space", 49},
    {"Backspace", 51},
    {"Escape", 53},
    {"MetaLeft", 55},
    {"MetaRight", 54},
    {"ShiftLeft", 56},
    {"ShiftRight", 60},
    {"AltLeft", 58},
    {"AltRight", 61},
    {"ControlLeft", 59},
    {"ControlRight", 62},
    {"CapsLock", 57},
    {"Numpad0", 82},
    {"Numpad1", 83},
    {"Numpad2", 84},
    {"Numpad3", 85},
    {"Numpad4", 86},
    {"Numpad5", 87},
    {"Numpad6", 88},
    {"Numpad7", 89},
    {"Numpad8", 91},
    {"Numpad9", 92},
    {"NumpadDecimal", 65},
    {"NumpadMultiply", 67},
    {"NumpadAdd", 69},
    {"NumpadSubtract", 78},
    {"NumpadDivide", 75},
    {"NumpadEnter", 76},
    {"NumpadEqual", 81},
    {"NumLock", 71},
    {"F1", 122},
    {"F2", 120},
    {"F3", 99},
    {"F4", 118},
    {"F5", 96},
    {"F6", 97},
    {"F7", 98},
    {"F8", 100},
    {"F9", 101},
    {"F10", 109},
    {"F11", 103},
    {"F12", 111},
    {"F13", 105},
    {"F14", 107},
    {"F15", 113},
    {"Insert", 114},
    {"Home", 115},
    {"End", 119},
    {"PageUp", 116},
    {"PageDown", 121},
    {"Delete", 117},
    {"ArrowLeft", 123},
    {"ArrowRight", 124},
    {"ArrowDown", 125},
    {"ArrowUp", 126},
};
static_assert(std::size(kDom) == 105);

// N is deduced from the array, so one function serves tables of different lengths. The first
// matching row wins.
template <std::size_t N>
std::optional<std::uint16_t> find(const Row (&rows)[N], std::string_view name) {
  for (const auto& [key, code] : rows) {
    if (key == name) return code;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint16_t> named(std::string_view lowerName) { return find(kNamed, lowerName); }

std::optional<std::uint16_t> dom(std::string_view code) { return find(kDom, code); }

// The range runs without gaps from MetaRight (54) to ControlRight (62), with CapsLock (57) inside
// it. Super (128) lies outside and needs its own test.
bool isModifier(std::uint16_t code) { return (code >= 54 && code <= 62) || code == kSuperKey; }

}  // namespace kestrova::KeyCodes
