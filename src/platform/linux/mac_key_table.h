#pragma once

#include <cstdint>

namespace kestrova {

// Mac virtual key codes (the codes viewers' key messages carry) as X keysyms.
// Keys are found by keysym in the X server's current keymap, so shortcuts
// follow the desktop's layout: Control+C copies on any layout.
//
// The whole modifier mapping on this system:
//   Command  -> Control   Linux applications use Control where a Mac uses
//                         Command, so the phone's Copy, Paste, Select all and
//                         Undo (Command C, V, A, Z) work in them.
//   Control  -> Control   a terminal's Control-C stays Control-C.
//   Option   -> Alt
//   Shift    -> Shift
//   Caps Lock -> Caps Lock
//   Super    -> Super_L   a PC keyboard's Windows key, which Macs lack; its
//                         key code is ours (128, above the Mac's codes), so
//                         that it can be pressed alone.
// The same holds for the modifier keys' own codes (left and right kept).
// Other keys: Help (114) is Insert, forward delete (117) is Delete, keypad
// Clear (71) is Num Lock, the ISO section key (10) is the key that gives
// "less" on a US layout. Codes without a row (Fn, media keys) post nothing.
//
// Returns 0 (NoSymbol) for an unknown code.
std::uint32_t keysymForMacKey(std::uint16_t macKeyCode);

// The keysym that types one Unicode code point: Latin-1 as itself, the rest
// in the Unicode keysym range. Control characters have none (0).
std::uint32_t keysymForCodePoint(char32_t codePoint);

}  // namespace kestrova
