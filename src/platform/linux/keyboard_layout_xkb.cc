/*
 * Tells which text a Mac key code types on the X server's layout, over a connection that each
 * object opens for itself and closes when destroyed. `sourceId` reads the keymap again and keeps
 * the outcome in `read_`; `activeKeys` and `character` use that reading and start one themselves
 * only while `read_` is false. A caller that must notice a layout switch therefore calls
 * `sourceId` first.
 */
#include "platform/linux/keyboard_layout_xkb.h"

#include <xkbcommon/xkbcommon.h>

#include "platform/linux/mac_key_table.h"

namespace kestrova {

std::unique_ptr<XkbKeyboardLayout> XkbKeyboardLayout::open(const char* display) {
  xcb_connection_t* connection = xcb_connect(display, nullptr);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return nullptr;
  }
  auto layout = std::unique_ptr<XkbKeyboardLayout>(new XkbKeyboardLayout(connection));
  // The object already owns the connection, so its destructor disconnects it on this path.
  if (!layout->keys_) return nullptr;
  return layout;
}

XkbKeyboardLayout::XkbKeyboardLayout(xcb_connection_t* connection)
    : connection_(connection), keys_(XkbLayoutKeys::open(connection)) {}

XkbKeyboardLayout::~XkbKeyboardLayout() {
  // The keys hold the connection, so they go before it is closed.
  keys_.reset();
  xcb_disconnect(connection_);
}

std::string XkbKeyboardLayout::sourceId() {
  read_ = keys_->refresh({});
  return read_ ? keys_->layoutId() : std::string();
}

std::vector<KeymapKey> XkbKeyboardLayout::activeKeys() {
  if (!read_) sourceId();
  return read_ ? keys_->keymapKeys() : std::vector<KeymapKey>{};
}

std::string XkbKeyboardLayout::character(std::uint16_t macKeyCode, bool shift) {
  if (!read_) sourceId();
  // A failed refresh keeps the previous keymap, so this is null only when none was ever read.
  xkb_keymap* keymap = keys_->keymap();
  if (!keymap) return {};
  const xkb_layout_index_t group = keys_->group();
  const xkb_keysym_t wanted = keysymForMacKey(macKeyCode);
  if (wanted == XKB_KEY_NoSymbol) return {};
  for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= xkb_keymap_max_keycode(keymap);
       ++key) {
    const xkb_keysym_t* syms = nullptr;
    if (xkb_keymap_key_get_syms_by_level(keymap, key, group, 0, &syms) != 1 || syms[0] != wanted) {
      continue;
    }
    // A key of one level (Return, Space) types the same with Shift.
    if (shift && xkb_keymap_num_levels_for_key(keymap, key, group) > 1 &&
        xkb_keymap_key_get_syms_by_level(keymap, key, group, 1, &syms) != 1) {
      return {};
    }
    char text[8] = {};
    const int length = xkb_keysym_to_utf8(syms[0], text, sizeof text);
    // The length counts the closing NUL: "a" gives 2 and keeps one byte, while a symbol without
    // text gives 0 and an empty string.
    return length > 1 ? std::string(text, length - 1) : std::string();
  }
  return {};
}

}  // namespace kestrova
