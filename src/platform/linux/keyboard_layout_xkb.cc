/*
 * Answers which layout is active and what a Mac key code types on it, from a keymap copied from
 * the X server. Asking for the layout's id reads the keymap and active group again; asking for a
 * character uses the stored copy and reads only when there is none. A caller that wants to notice
 * a layout switch must therefore ask for the id first.
 */
#include "platform/linux/keyboard_layout_xkb.h"

#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include "platform/linux/mac_key_table.h"

namespace kestrova {

std::unique_ptr<XkbKeyboardLayout> XkbKeyboardLayout::open(const char* display) {
  xcb_connection_t* connection = xcb_connect(display, nullptr);
  if (xcb_connection_has_error(connection) ||
      !xkb_x11_setup_xkb_extension(
          connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
          XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
    // xcb_connect returns an object even when it fails, and that too must be disconnected.
    xcb_disconnect(connection);
    return nullptr;
  }
  const int device = xkb_x11_get_core_keyboard_device_id(connection);
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (device < 0 || !context) {
    if (context) xkb_context_unref(context);
    xcb_disconnect(connection);
    return nullptr;
  }
  return std::unique_ptr<XkbKeyboardLayout>(new XkbKeyboardLayout(connection, context, device));
}

XkbKeyboardLayout::XkbKeyboardLayout(xcb_connection_t* connection, xkb_context* context, int device)
    : connection_(connection), context_(context), device_(device) {}

XkbKeyboardLayout::~XkbKeyboardLayout() {
  if (keymap_) xkb_keymap_unref(keymap_);
  xkb_context_unref(context_);
  xcb_disconnect(connection_);
}

// Loads the new keymap before releasing the old one, so a failed read leaves the previous keymap
// and group in use.
bool XkbKeyboardLayout::refresh() {
  xkb_keymap* keymap =
      xkb_x11_keymap_new_from_device(context_, connection_, device_, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!keymap) return false;
  xkb_state* state = xkb_x11_state_new_from_device(keymap, connection_, device_);
  // Without a state the first group is assumed.
  group_ = state ? xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE) : 0;
  if (state) xkb_state_unref(state);
  if (keymap_) xkb_keymap_unref(keymap_);
  keymap_ = keymap;
  return true;
}

std::string XkbKeyboardLayout::sourceId() {
  if (!refresh()) return {};
  const char* name = xkb_keymap_layout_get_name(keymap_, group_);
  // A group without a name still gets an id of its own: the second one becomes "layout 1".
  return name ? name : "layout " + std::to_string(group_);
}

std::string XkbKeyboardLayout::character(std::uint16_t macKeyCode, bool shift) {
  if (!keymap_ && !refresh()) return {};
  const xkb_keysym_t wanted = keysymForMacKey(macKeyCode);
  if (wanted == XKB_KEY_NoSymbol) return {};
  for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap_); key <= xkb_keymap_max_keycode(keymap_);
       ++key) {
    const xkb_keysym_t* syms = nullptr;
    // Keys giving no symbol or several at this level are passed over; the lowest matching key code
    // wins.
    if (xkb_keymap_key_get_syms_by_level(keymap_, key, group_, 0, &syms) != 1 ||
        syms[0] != wanted) {
      continue;
    }
    // A key of one level (Return, Space) types the same with Shift.
    if (shift && xkb_keymap_num_levels_for_key(keymap_, key, group_) > 1 &&
        xkb_keymap_key_get_syms_by_level(keymap_, key, group_, 1, &syms) != 1) {
      return {};
    }
    char text[8] = {};
    // The length includes the closing NUL: "a" gives 2, so one byte is kept. Zero or a negative
    // value means no text.
    const int length = xkb_keysym_to_utf8(syms[0], text, sizeof text);
    return length > 1 ? std::string(text, length - 1) : std::string();
  }
  return {};
}

}  // namespace kestrova
