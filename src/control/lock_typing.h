#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "control/layout_map.h"

namespace kestrova {

// What typing at the lock screen becomes: key presses and the pauses between
// them, built on the main sequence and later posted one by one on the typing
// sequence. No step carries a character: the key the layout map found types
// it, so the keymap under the locker is never changed, and Shift is a real
// key held down around the keys that need it.

// The fixed keys (Shift, Backspace, Return, Tab) by Mac key code, which the
// poster knows; characters by the X keycode the layout map found for them.
struct LockKey {
  enum class Space { Mac, X };
  Space space = Space::Mac;
  std::uint32_t code = 0;
  bool operator==(const LockKey&) const = default;
};

struct LockStep {
  // Check: ask afresh whether the screen is still locked and stop typing
  // when it is not.
  enum class Kind { Down, Up, Pause, Check };
  Kind kind = Kind::Pause;
  LockKey key;                         // Down and Up
  std::chrono::microseconds pause{0};  // Pause
  bool operator==(const LockStep&) const = default;
};

// `text` key by key, each followed by `gap`: line breaks press Return, tabs
// Tab, every other character (grapheme cluster) the key the map has for it;
// characters without a key are left out without a word. The lock is checked
// before the first key and every `kKeysPerCheck` keys.
constexpr std::size_t kKeysPerCheck = 32;
std::vector<LockStep> lockTypingSteps(const std::string& text, std::chrono::microseconds gap,
                                      const LayoutMap& map);

// Entering `password` at the lock screen: a Shift tap to wake the prompt,
// Backspaces to clear up to 40 characters left in the field, the password
// with 45 ms after each character, then Return. The lock is checked before
// the Shift, the Backspaces, the password and Return, so that keys meant for
// a lock screen never reach a desktop that has just been unlocked. Every character needs a key
// of the map (line breaks included); when any has none, their number goes to
// the capture log and nothing at all is typed, since an incomplete password
// is a certain failed attempt that counts toward the system's lockout. An
// empty password types nothing either. No log line holds the password.
std::vector<LockStep> unlockSteps(const std::string& password, const LayoutMap& map);

}  // namespace kestrova
