#include "platform/linux/event_poster_xtest.h"

#include "platform/linux/xcb_reply.h"

#include <X11/keysym.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <thread>

#include "base/utf8.h"
#include "platform/linux/mac_key_table.h"
#include "platform/linux/xcb_screen.h"

namespace kestrova {
namespace {

std::int16_t coordinate(double value) {
  // The range is checked before rounding, so lround never gets a value whose result would not fit:
  // 40000 gives 32767, and 99.6 goes on to give 100.
  if (!(value > -32768)) return -32768;  // NaN lands here too
  if (!(value < 32767)) return 32767;
  return static_cast<std::int16_t>(std::lround(value));
}

// Code points of UTF-8 text; invalid bytes are skipped.
std::vector<char32_t> codePoints(const std::string& text) {
  std::vector<char32_t> points;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Step step = utf8At(text, i);
    if (step.valid) points.push_back(step.codePoint);
    i += step.size;
  }
  return points;
}

}  // namespace

std::unique_ptr<XTestEventPoster> XTestEventPoster::open(const char* display) {
  std::optional<XcbScreen> x = connectToScreen(display ? display : "", nullptr);
  if (!x) return nullptr;
  const auto* extension = xcb_get_extension_data(x->connection, &xcb_test_id);
  // The extension data belongs to the connection and is not freed here. Until the poster is built,
  // the connection has no owner, so this path must close it.
  if (!extension || !extension->present) {
    xcb_disconnect(x->connection);
    return nullptr;
  }
  return std::unique_ptr<XTestEventPoster>(new XTestEventPoster(x->connection, x->screen->root));
}

XTestEventPoster::XTestEventPoster(xcb_connection_t* connection, xcb_window_t root)
    : connection_(connection), root_(root), layout_(XkbLayoutKeys::open(connection)) {}

XTestEventPoster::~XTestEventPoster() {
  // Give the lent keys back to the keymap as they were: empty.
  const xcb_keysym_t none[2] = {XCB_NO_SYMBOL, XCB_NO_SYMBOL};
  for (const auto& lent : lent_) {
    if (lent.keysym != XCB_NO_SYMBOL)
      xcb_change_keyboard_mapping(connection_, 1, lent.key, 2, none);
  }
  // The layout was opened on this connection, so it goes before the disconnect. The flush then
  // sends the unbinding requests still queued.
  layout_.reset();
  xcb_flush(connection_);
  xcb_disconnect(connection_);
}

XTestEventPoster::Keymap XTestEventPoster::readKeymap() {
  const xcb_setup_t* setup = xcb_get_setup(connection_);
  Keymap map;
  map.first = setup->min_keycode;
  const int count = setup->max_keycode - setup->min_keycode + 1;
  Reply<xcb_get_keyboard_mapping_reply_t> reply(xcb_get_keyboard_mapping_reply(
      connection_, xcb_get_keyboard_mapping(connection_, setup->min_keycode, count), nullptr));
  // On failure perKeycode stays 0, which find() takes as a keymap without any keys.
  if (!reply) return map;
  map.perKeycode = reply->keysyms_per_keycode;
  const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(reply.get());
  map.keysyms.assign(keysyms, keysyms + xcb_get_keyboard_mapping_keysyms_length(reply.get()));
  return map;
}

std::optional<std::pair<xcb_keycode_t, bool>> XTestEventPoster::find(const Keymap& map,
                                                                     xcb_keysym_t keysym) {
  if (map.perKeycode <= 0) return std::nullopt;
  const std::size_t count = map.keysyms.size() / map.perKeycode;
  // The whole keymap is searched at the unshifted level before the shifted one, so a key that
  // needs no Shift wins wherever it is. With first 8 and 7 keysyms per keycode, a match at index
  // 211 is i = 30, level 1: keycode 38 with Shift.
  for (int level = 0; level < std::min(map.perKeycode, 2); ++level) {
    for (std::size_t i = 0; i < count; ++i) {
      if (map.keysyms[i * map.perKeycode + level] == keysym) {
        return std::make_pair(static_cast<xcb_keycode_t>(map.first + i), level == 1);
      }
    }
  }
  return std::nullopt;
}

void XTestEventPoster::fake(std::uint8_t type, std::uint8_t detail, std::int16_t x,
                            std::int16_t y) {
  xcb_test_fake_input(connection_, type, detail, XCB_CURRENT_TIME, root_, x, y, 0);
}

std::vector<xcb_keycode_t> XTestEventPoster::pressModifiers(ModifierFlags flags,
                                                            const Keymap* known) {
  std::vector<xcb_keysym_t> wanted;
  // Command and Control share one key, so both flags together still give a single press and a
  // single release.
  if (flags & (kCommandFlag | kControlFlag)) wanted.push_back(XK_Control_L);
  if (flags & kOptionFlag) wanted.push_back(XK_Alt_L);
  if (flags & kShiftFlag) wanted.push_back(XK_Shift_L);
  if (flags & kSuperFlag) wanted.push_back(XK_Super_L);
  std::vector<xcb_keycode_t> pressed;
  if (wanted.empty()) return pressed;
  const Keymap map = known ? *known : readKeymap();
  for (xcb_keysym_t keysym : wanted) {
    // A modifier the keymap lacks is skipped, and the event goes out without it. Only keys really
    // pressed are returned, so the release matches them.
    if (const auto found = find(map, keysym)) {
      fake(XCB_KEY_PRESS, found->first);
      pressed.push_back(found->first);
    }
  }
  return pressed;
}

void XTestEventPoster::releaseModifiers(const std::vector<xcb_keycode_t>& pressed) {
  for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) fake(XCB_KEY_RELEASE, *it);
}

void XTestEventPoster::moveTo(Point at) {
  // Moving onto the spot the pointer is on would still tell clients it moved.
  const std::int16_t x = coordinate(at.x), y = coordinate(at.y);
  const auto now = pointer();
  // When the position cannot be read, the motion is sent anyway. The query is answered after the
  // requests queued before it, so it already counts earlier fake motions.
  if (now && now->x == x && now->y == y) return;
  fake(XCB_MOTION_NOTIFY, 0, x, y);
}

void XTestEventPoster::awaitButtonUp(std::uint8_t button) {
  // Button 1 has the mask 256, and each further button is one bit higher: button 3 gives 256 << 2
  // = 1024.
  const std::uint16_t mask = static_cast<std::uint16_t>(XCB_BUTTON_MASK_1 << (button - 1));
  const auto end = std::chrono::steady_clock::now() + kButtonUpWait;
  for (;;) {
    Reply<xcb_query_pointer_reply_t> reply(
        xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr));
    // The wait also ends when the query fails or the time is up, so the press that follows is
    // delayed but never dropped.
    if (!reply || !(reply->mask & mask) || std::chrono::steady_clock::now() >= end) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool XTestEventPoster::postMouse(const MouseEvent& event) {
  const auto modifiers = pressModifiers(event.flags);
  moveTo(event.at);
  const std::uint8_t button = event.button == MouseButton::Right ? 3 : 1;
  if (event.action == MouseAction::Down) {
    awaitButtonUp(button);
    fake(XCB_BUTTON_PRESS, button);
  }
  if (event.action == MouseAction::Up) fake(XCB_BUTTON_RELEASE, button);
  releaseModifiers(modifiers);
  return xcb_flush(connection_) > 0;
}

bool XTestEventPoster::postScroll(const ScrollEvent& event) {
  const auto modifiers = pressModifiers(event.flags);
  moveTo(event.at);
  const std::int32_t amounts[2] = {event.vertical, event.horizontal};
  // Toward the top or the left for positive amounts.
  const std::uint8_t buttons[2][2] = {{4, 5}, {6, 7}};
  for (int axis = 0; axis < 2; ++axis) {
    double& carried = remainder_[axis];
    // With 30 pixels carried and 60 new ones, 90 / 40 gives 2 clicks and 10 pixels stay for next
    // time. Truncation works toward zero, so -50 gives one click the other way and carries -10.
    carried += amounts[axis];
    double clicks = std::trunc(carried / kPixelsPerClick);
    carried -= clicks * kPixelsPerClick;
    if (std::fabs(clicks) > kMaxClicksPerScroll) {
      clicks = std::copysign(kMaxClicksPerScroll, clicks);
      // The excess is dropped for good: 5000 pixels make 125 clicks, 100 are sent, and nothing is
      // carried into the next scroll.
      carried = 0;
    }
    const std::uint8_t button = clicks > 0 ? buttons[axis][0] : buttons[axis][1];
    for (int i = 0; i < static_cast<int>(std::fabs(clicks)); ++i) {
      fake(XCB_BUTTON_PRESS, button);
      fake(XCB_BUTTON_RELEASE, button);
    }
  }
  releaseModifiers(modifiers);
  return xcb_flush(connection_) > 0;
}

void XTestEventPoster::refreshLayout() {
  if (!layout_) return;
  std::set<xcb_keycode_t> lentKeys;
  for (const auto& lent : lent_) lentKeys.insert(lent.key);
  if (!layout_->refresh(lentKeys)) return;
  // A new layout (setxkbmap) drops our bindings and may give a lent key a
  // meaning of its own: such a key goes back to the layout, an emptied one
  // is free again but keeps its hold.
  std::erase_if(lent_, [&](LentKey& lent) {
    // Three cases: no symbol unbinds the key but keeps its last use, our own symbol leaves it
    // alone, and a foreign symbol removes it from the list.
    const xcb_keysym_t now = layout_->firstSymbol(lent.key);
    if (now == XCB_NO_SYMBOL) lent.keysym = XCB_NO_SYMBOL;
    return now != XCB_NO_SYMBOL && now != lent.keysym;
  });
  // The empty time stamp sorts before real uses, so a key that was never lent is taken first.
  for (xcb_keycode_t key : layout_->emptyKeys()) lent_.push_back({key, XCB_NO_SYMBOL, {}});
}

std::optional<xcb_keycode_t> XTestEventPoster::lend(xcb_keysym_t keysym) {
  const auto now = std::chrono::steady_clock::now();
  auto bound = std::find_if(lent_.begin(), lent_.end(),
                            [keysym](const LentKey& lent) { return lent.keysym == keysym; });
  // A character that is already bound needs neither a wait nor a new binding, but its hold starts
  // again.
  if (bound != lent_.end()) {
    bound->used = now;
    return bound->key;
  }
  if (lent_.empty()) return std::nullopt;
  auto oldest =
      std::min_element(lent_.begin(), lent_.end(),
                       [](const LentKey& a, const LentKey& b) { return a.used < b.used; });
  // Clients look a key up when they get to its press, which can be well
  // after it was made: a key is rebound only once every client must have
  // read its last press.
  if (now < oldest->used + kLendHold) {
    std::unique_lock lock(holdLock_);
    holdWake_.wait_until(lock, oldest->used + kLendHold, [this] { return interrupted_.load(); });
  }
  if (interrupted_) return std::nullopt;
  // Both levels get the character, so it comes out the same with Shift held.
  const xcb_keysym_t keysyms[2] = {keysym, keysym};
  xcb_change_keyboard_mapping(connection_, 1, oldest->key, 2, keysyms);
  // A round trip: the server has the new binding, and has told every client
  // so, before the press is made.
  std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  oldest->keysym = keysym;
  // The clock is read again because the wait above may have taken up to kLendHold; the hold must
  // count from the coming press.
  oldest->used = std::chrono::steady_clock::now();
  return oldest->key;
}

void XTestEventPoster::interrupt() {
  {
    // Setting the flag under the lock keeps it from falling between the waiter's check and its
    // sleep, where the wake-up would be lost. Nothing clears the flag, so no key is rebound
    // afterwards.
    std::lock_guard lock(holdLock_);
    interrupted_ = true;
  }
  holdWake_.notify_all();
}

void XTestEventPoster::typeText(const std::string& text) {
  refreshLayout();
  for (char32_t c : codePoints(text)) {
    if (interrupted_) return;
    if (const auto stroke = layout_ ? layout_->find(c) : std::nullopt) {
      for (xcb_keycode_t key : stroke->levelKeys) fake(XCB_KEY_PRESS, key);
      fake(XCB_KEY_PRESS, stroke->key);
      fake(XCB_KEY_RELEASE, stroke->key);
      for (auto it = stroke->levelKeys.rbegin(); it != stroke->levelKeys.rend(); ++it) {
        fake(XCB_KEY_RELEASE, *it);
      }
      continue;
    }
    const xcb_keysym_t keysym = keysymForCodePoint(c);
    if (keysym == XCB_NO_SYMBOL) continue;
    const auto keycode = lend(keysym);
    // A character that gets no key is left out and the rest of the text goes on.
    if (!keycode) continue;
    fake(XCB_KEY_PRESS, *keycode);
    fake(XCB_KEY_RELEASE, *keycode);
  }
}

bool XTestEventPoster::postKey(const KeyEvent& event) {
  if (event.keymapKey != 0) {
    if (event.keymapKey < 8 || event.keymapKey > 255) return false;
    fake(event.down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, static_cast<std::uint8_t>(event.keymapKey));
    return xcb_flush(connection_) > 0;
  }
  if (!event.text.empty()) {
    // The text is typed whole on the way down; its key-up has nothing left
    // to do. It says exactly what to type, so the viewer's modifiers (Shift
    // with Caps Lock on, say) are not pressed with it.
    if (event.down) typeText(event.text);
    return xcb_flush(connection_) > 0;
  }
  const xcb_keysym_t keysym = keysymForMacKey(event.code);
  if (keysym == XCB_NO_SYMBOL) return false;
  const Keymap map = readKeymap();
  auto found = find(map, keysym);
  if (!found) {
    if (lent_.empty()) refreshLayout();
    const auto keycode = lend(keysym);
    if (!keycode) return false;
    found = std::make_pair(*keycode, false);
  }
  ModifierFlags flags = event.flags;
  if (found->second && event.down) flags |= kShiftFlag;
  const auto modifiers = pressModifiers(flags, &map);
  fake(event.down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, found->first);
  releaseModifiers(modifiers);
  return xcb_flush(connection_) > 0;
}

std::optional<Point> XTestEventPoster::pointer() {
  Reply<xcb_query_pointer_reply_t> reply(
      xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr));
  if (!reply) return std::nullopt;
  return Point{static_cast<double>(reply->root_x), static_cast<double>(reply->root_y)};
}

}  // namespace kestrova
