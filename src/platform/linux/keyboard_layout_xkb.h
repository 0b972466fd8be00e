#pragma once

#include <xcb/xcb.h>

#include <memory>
#include <string>
#include <vector>

#include "control/keyboard_layout.h"
#include "platform/linux/layout_keys_xkb.h"

namespace kestrova {

// The X server's keyboard layout read through xkbcommon, by the same reading
// of the keymap that the XTest poster types with. A key code types what the
// key the poster presses for it types: the key found by the code's keysym at
// the first level of the active group, read at the first level or, with
// Shift, the second. The keymap is read again on every `sourceId`, so a
// layout switch is seen at once. Main sequence.
class XkbKeyboardLayout final : public KeyboardLayout {
 public:
  // None when the display cannot be opened or has no XKB.
  static std::unique_ptr<XkbKeyboardLayout> open(const char* display = nullptr);
  ~XkbKeyboardLayout() override;

  // The layout's name and its locked modifiers (Caps Lock changes what a
  // key types).
  std::string sourceId() override;
  std::string character(std::uint16_t macKeyCode, bool shift) override;
  std::vector<KeymapKey> activeKeys() override;

 private:
  explicit XkbKeyboardLayout(xcb_connection_t* connection);

  xcb_connection_t* connection_;
  std::unique_ptr<XkbLayoutKeys> keys_;
  bool read_ = false;
};

}  // namespace kestrova
