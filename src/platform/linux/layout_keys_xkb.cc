/*
 * Works out which key, with which level keys held, types each character of the active group.
 * `open` sets up XKB and picks the core keyboard; `refresh` then takes one reading of the server
 * and rebuilds from it everything that `find` and the getters return. Its first pass over the keys
 * collects the empty ones and finds Shift and AltGr, and its second replays the combinations on a
 * local state, so nothing is pressed on the server. A keymap pointer handed out earlier is
 * released by the next successful `refresh`.
 */
#include "platform/linux/layout_keys_xkb.h"

#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

namespace kestrova {
namespace {

// Keypad keys type their character only with Num Lock, and programs may
// read them as application keys; dead keys type nothing by themselves.
bool typesItself(xkb_keysym_t sym) {
  const bool keypad = sym >= XKB_KEY_KP_Space && sym <= XKB_KEY_KP_Equal;
  const bool dead = sym >= XKB_KEY_dead_grave && sym <= XKB_KEY_dead_greek;
  return sym != XKB_KEY_NoSymbol && !keypad && !dead;
}

}  // namespace

std::unique_ptr<XkbLayoutKeys> XkbLayoutKeys::open(xcb_connection_t* connection) {
  if (!xkb_x11_setup_xkb_extension(
          connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
          XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
    return nullptr;
  }
  const int device = xkb_x11_get_core_keyboard_device_id(connection);
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  // A negative id means that there is no core keyboard. Nothing owns the context yet, so it is
  // released by hand.
  if (device < 0 || !context) {
    if (context) xkb_context_unref(context);
    return nullptr;
  }
  return std::unique_ptr<XkbLayoutKeys>(new XkbLayoutKeys(connection, context, device));
}

XkbLayoutKeys::XkbLayoutKeys(xcb_connection_t* connection, xkb_context* context, int device)
    : connection_(connection), context_(context), device_(device) {}

XkbLayoutKeys::~XkbLayoutKeys() {
  if (keymap_) xkb_keymap_unref(keymap_);
  xkb_context_unref(context_);
}

bool XkbLayoutKeys::refresh(const std::set<xcb_keycode_t>& lent) {
  xkb_keymap* keymap =
      xkb_x11_keymap_new_from_device(context_, connection_, device_, XKB_KEYMAP_COMPILE_NO_FLAGS);
  // Nothing stored is touched until both the keymap and the server's state have been read, so a
  // failure leaves the last layout whole.
  if (!keymap) return false;
  xkb_state* server = xkb_x11_state_new_from_device(keymap, connection_, device_);
  if (!server) {
    xkb_keymap_unref(keymap);
    return false;
  }
  const xkb_layout_index_t group = xkb_state_serialize_layout(server, XKB_STATE_LAYOUT_EFFECTIVE);
  const xkb_mod_mask_t locked = xkb_state_serialize_mods(server, XKB_STATE_MODS_LOCKED);
  xkb_state_unref(server);
  if (keymap_) xkb_keymap_unref(keymap_);
  keymap_ = keymap;
  group_ = group;

  const xkb_keycode_t first = xkb_keymap_min_keycode(keymap_);
  // X key codes are one byte, and the casts to `xcb_keycode_t` below rely on this limit.
  const xkb_keycode_t last = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap_), 255);
  empty_.clear();
  std::optional<xcb_keycode_t> shift, level3;
  for (xkb_keycode_t key = first; key <= last; ++key) {
    if (xkb_keymap_num_layouts_for_key(keymap_, key) == 0) {
      // A lent key is not offered as empty even if this keymap shows no symbol on it, so it cannot
      // be lent twice.
      if (!lent.contains(key)) empty_.push_back(static_cast<xcb_keycode_t>(key));
      continue;
    }
    const xkb_keysym_t* syms = nullptr;
    if (xkb_keymap_key_get_syms_by_level(keymap_, key, group, 0, &syms) != 1) continue;
    // The lowest key code wins when both Shift keys exist.
    if (!shift && (syms[0] == XKB_KEY_Shift_L || syms[0] == XKB_KEY_Shift_R)) shift = key;
    if (!level3 && syms[0] == XKB_KEY_ISO_Level3_Shift) level3 = key;
  }

  // Fewest level keys first: a character on several levels or keys is typed
  // the plainest way.
  std::vector<std::vector<xcb_keycode_t>> holds = {{}};
  if (shift) holds.push_back({*shift});
  if (level3) holds.push_back({*level3});
  if (shift && level3) holds.push_back({*shift, *level3});
  strokes_.clear();
  std::map<xcb_keycode_t, KeymapKey> levels;
  for (const auto& hold : holds) {
    const bool plain = hold.empty();
    // With no Shift key found, `shift` is empty and equals no key, so a hold of AltGr alone is not
    // mistaken for Shift.
    const bool shifted = hold.size() == 1 && hold.front() == shift;
    xkb_state* state = xkb_state_new(keymap_);
    if (!state) continue;
    // Each hold starts from a new state with the server's locked modifiers: under Caps Lock a
    // letter key gives "A" alone and "a" with Shift. The effective group goes in as the locked
    // one, with the other two group parts zero, so that it is the group in force.
    xkb_state_update_mask(state, 0, 0, locked, 0, 0, group);
    for (xcb_keycode_t key : hold) xkb_state_update_key(state, key, XKB_KEY_DOWN);
    for (xkb_keycode_t key = first; key <= last; ++key) {
      if (lent.contains(key) || key == shift || key == level3) continue;
      const xkb_keysym_t sym = xkb_state_key_get_one_sym(state, key);
      if (!typesItself(sym)) continue;
      if (plain || shifted) {
        char text[8] = {};
        const int length = xkb_keysym_to_utf8(sym, text, sizeof text);
        KeymapKey& entry = levels[static_cast<xcb_keycode_t>(key)];
        entry.keycode = key;
        (plain ? entry.plain : entry.shifted) = length > 1 ? std::string(text, length - 1) : "";
      }
      const char32_t c = xkb_keysym_to_utf32(sym);
      // Symbols without a character give 0 and are dropped here along with control characters,
      // such as that of Return; their `levels` entry above stays.
      if (c < 0x20 || c == 0x7F) continue;
      // The first stroke stored for a character stays, so within one hold the lowest key code
      // wins.
      strokes_.try_emplace(c, Stroke{static_cast<xcb_keycode_t>(key), hold});
    }
    xkb_state_unref(state);
  }
  keys_.clear();
  for (auto& [key, entry] : levels) keys_.push_back(std::move(entry));
  const char* name = xkb_keymap_layout_get_name(keymap_, group);
  // An unnamed second group with locked mask 2 gives "layout 1 locked 2".
  layoutId_ = (name ? std::string(name) : "layout " + std::to_string(group)) + " locked " +
              std::to_string(locked);
  return true;
}

std::optional<XkbLayoutKeys::Stroke> XkbLayoutKeys::find(char32_t codePoint) const {
  const auto found = strokes_.find(codePoint);
  if (found == strokes_.end()) return std::nullopt;
  return found->second;
}

// Reads the first group, not the active one, and counts a level with several symbols as having
// none.
std::uint32_t XkbLayoutKeys::firstSymbol(xcb_keycode_t key) const {
  if (!keymap_) return XKB_KEY_NoSymbol;
  const xkb_keysym_t* syms = nullptr;
  if (xkb_keymap_key_get_syms_by_level(keymap_, key, 0, 0, &syms) != 1) return XKB_KEY_NoSymbol;
  return syms[0];
}

}  // namespace kestrova
