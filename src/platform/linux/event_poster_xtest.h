#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "control/event_poster.h"
#include "platform/linux/layout_keys_xkb.h"

namespace kestrova {

// Posts input through the XTEST extension on its own X connection. One
// sequence only (the typing sequence): typing may wait for a lent key.
//
// What X cannot say that the viewers' messages do:
// - Modifier flags are real modifier key presses around each event (released
//   after it), so Shift-click and shortcuts act as the flags say.
// - There is no click count: a double click is two clicks in a row, which the
//   viewer's messages already are, so the click state is not used.
// - There is no pixel scrolling: pixels become clicks of buttons 4–7, one per
//   kPixelsPerClick, the remainder carried to the next scroll of the same
//   axis. A scroll is delivered where the pointer is, so it moves there first.
// - A Unicode string is typed character by character: one the layout has
//   with its own key and level keys (Shift, AltGr); any other by lending it
//   a key the keymap leaves empty and pressing that. Clients read a new
//   binding only when they get to the press, so a lent key keeps its
//   character for kLendHold after its last press, and when every empty key
//   is that fresh, typing waits for the oldest.
class XTestEventPoster final : public EventPoster {
 public:
  static constexpr int kPixelsPerClick = 40;
  // More clicks than this in one scroll are dropped (a hostile or broken
  // viewer must not keep the desktop scrolling for minutes).
  static constexpr int kMaxClicksPerScroll = 100;
  // Long enough for a client that lags far behind, on a busy machine, to
  // have read a press: a client reads a binding when it gets to the notice of
  // the change, and then it reads the binding as it is by then. A stop does
  // not wait for it (see `interrupt`).
  static constexpr std::chrono::milliseconds kLendHold{2000};
  // A window manager that clicks windows into focus grabs each press and
  // holds the pointer until it has passed the press on; a release and the
  // next press that arrive meanwhile wait with it, and openbox then keeps that
  // press to itself: the second click of a quick double click is lost. So a
  // press waits, this long at most, until the server has seen the button go
  // up.
  static constexpr std::chrono::milliseconds kButtonUpWait{250};

  // None when the display cannot be opened or has no XTEST extension.
  static std::unique_ptr<XTestEventPoster> open(const char* display = nullptr);
  ~XTestEventPoster() override;

  bool postMouse(const MouseEvent& event) override;
  bool postScroll(const ScrollEvent& event) override;
  bool postKey(const KeyEvent& event) override;
  std::optional<Point> pointer() override;
  void interrupt() override;

 private:
  XTestEventPoster(xcb_connection_t* connection, xcb_window_t root);

  struct Keymap {
    xcb_keycode_t first = 0;
    int perKeycode = 0;
    std::vector<xcb_keysym_t> keysyms;
  };
  Keymap readKeymap();
  // The keycode giving `keysym` and whether Shift is needed for it; none
  // when the keymap lacks it.
  std::optional<std::pair<xcb_keycode_t, bool>> find(const Keymap& map, xcb_keysym_t keysym);
  void fake(std::uint8_t type, std::uint8_t detail, std::int16_t x = 0, std::int16_t y = 0);
  // Presses the modifier keys of `flags`, found in `known` or, without it,
  // in the keymap read now; returns them for `releaseModifiers`.
  std::vector<xcb_keycode_t> pressModifiers(ModifierFlags flags, const Keymap* known = nullptr);
  void releaseModifiers(const std::vector<xcb_keycode_t>& pressed);
  void moveTo(Point at);
  // Waits until the server has processed the release of `button`.
  void awaitButtonUp(std::uint8_t button);
  void typeText(const std::string& text);
  // Reads the layout again and takes stock of the keys that can be lent.
  void refreshLayout();
  // A key that types `keysym` for now; none when the keymap has no empty key.
  std::optional<xcb_keycode_t> lend(xcb_keysym_t keysym);

  xcb_connection_t* connection_;
  xcb_window_t root_;
  double remainder_[2] = {0, 0};           // vertical, horizontal
  std::unique_ptr<XkbLayoutKeys> layout_;  // none without XKB: every character is lent a key
  struct LentKey {
    xcb_keycode_t key;
    xcb_keysym_t keysym;  // NoSymbol while unbound
    std::chrono::steady_clock::time_point used;
  };
  // Keys the keymap leaves empty, lent to characters the layout lacks.
  std::vector<LentKey> lent_;
  std::atomic<bool> interrupted_{false};
  std::mutex holdLock_;  // only for waiting on holdWake_
  std::condition_variable holdWake_;
};

}  // namespace kestrova
