#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "control/layout_map.h"

struct xkb_context;
struct xkb_keymap;

namespace kestrova {

// Where each character sits on the X server's current layout: the key that
// types it in the active group and the level keys (Shift, AltGr) to hold
// with it, worked out by replaying those presses on the server's keymap with
// its locked modifiers (Caps Lock, Num Lock). Read again by `refresh`. Used
// on the sequence of the connection it was given.
class XkbLayoutKeys {
 public:
  struct Stroke {
    xcb_keycode_t key = 0;
    // Pressed in order before the key, released in reverse after it.
    std::vector<xcb_keycode_t> levelKeys;
    bool operator==(const Stroke&) const = default;
  };

  // None when the connection has no XKB. `connection` must outlive this.
  static std::unique_ptr<XkbLayoutKeys> open(xcb_connection_t* connection);
  ~XkbLayoutKeys();
  XkbLayoutKeys(const XkbLayoutKeys&) = delete;
  XkbLayoutKeys& operator=(const XkbLayoutKeys&) = delete;

  // Reads the keymap, the active group and the locked modifiers. Keys in
  // `lent` type borrowed characters for now and are left out of the layout.
  // False when the keymap cannot be read; the last one read stays.
  bool refresh(const std::set<xcb_keycode_t>& lent);

  // How to type `codePoint` on the layout; none when no key types it
  // (dead keys and keypad keys do not count).
  std::optional<Stroke> find(char32_t codePoint) const;
  // Keys with no symbol at all: free to lend to other characters.
  const std::vector<xcb_keycode_t>& emptyKeys() const { return empty_; }
  // What every key of the active group types alone and with Shift, under
  // the locked modifiers, by ascending keycode: what the layout map is made
  // of. Keys of neither level are left out.
  const std::vector<KeymapKey>& keymapKeys() const { return keys_; }
  // Names the layout read last and its locked modifiers: it changes when
  // either does. Empty before the first refresh.
  const std::string& layoutId() const { return layoutId_; }
  // The keymap and the active group read last; null before the first
  // refresh.
  xkb_keymap* keymap() const { return keymap_; }
  std::uint32_t group() const { return group_; }
  // The symbol `key` types at its first level; 0 when it has none.
  std::uint32_t firstSymbol(xcb_keycode_t key) const;

 private:
  XkbLayoutKeys(xcb_connection_t* connection, xkb_context* context, int device);

  xcb_connection_t* connection_;
  xkb_context* context_;
  int device_;
  xkb_keymap* keymap_ = nullptr;
  std::map<char32_t, Stroke> strokes_;
  std::vector<xcb_keycode_t> empty_;
  std::vector<KeymapKey> keys_;
  std::string layoutId_;
  std::uint32_t group_ = 0;
};

}  // namespace kestrova
