#pragma once

#include <xcb/xcb.h>

#include <memory>
#include <string>

#include "control/keyboard_layout.h"

struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace kestrova {

// The X server's keyboard layout read through xkbcommon. A key code types
// what the key the XTest poster presses for it types: the key found by the
// code's keysym at the first level of the active group, read at the first
// level or, with Shift, the second. The keymap is read again on every
// `sourceId`, so a layout switch is seen at once. Main sequence.
class XkbKeyboardLayout final : public KeyboardLayout {
 public:
  // None when the display cannot be opened or has no XKB.
  static std::unique_ptr<XkbKeyboardLayout> open(const char* display = nullptr);
  ~XkbKeyboardLayout() override;

  std::string sourceId() override;
  std::string character(std::uint16_t macKeyCode, bool shift) override;

 private:
  XkbKeyboardLayout(xcb_connection_t* connection, xkb_context* context, int device);
  bool refresh();

  xcb_connection_t* connection_;
  xkb_context* context_;
  int device_;
  xkb_keymap* keymap_ = nullptr;
  unsigned group_ = 0;
};

}  // namespace kestrova
