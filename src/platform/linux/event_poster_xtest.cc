#include "platform/linux/event_poster_xtest.h"

#include <X11/keysym.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/linux/mac_key_table.h"

namespace kestrova {
namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

std::int16_t coordinate(double value) {
  if (!(value > -32768)) return -32768;  // NaN lands here too
  if (!(value < 32767)) return 32767;
  return static_cast<std::int16_t>(std::lround(value));
}

// Code points of UTF-8 text; invalid bytes are skipped.
std::vector<char32_t> codePoints(const std::string& text) {
  std::vector<char32_t> points;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) {
      ++i;
      continue;
    }
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    points.push_back(c);
    i += length;
  }
  return points;
}

}  // namespace

std::unique_ptr<XTestEventPoster> XTestEventPoster::open(const char* display) {
  int screenNumber = 0;
  xcb_connection_t* connection = xcb_connect(display, &screenNumber);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return nullptr;
  }
  const auto* extension = xcb_get_extension_data(connection, &xcb_test_id);
  if (!extension || !extension->present) {
    xcb_disconnect(connection);
    return nullptr;
  }
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
  if (!screens.rem) {
    xcb_disconnect(connection);
    return nullptr;
  }
  return std::unique_ptr<XTestEventPoster>(new XTestEventPoster(connection, screens.data->root));
}

XTestEventPoster::XTestEventPoster(xcb_connection_t* connection, xcb_window_t root)
    : connection_(connection), root_(root) {}

XTestEventPoster::~XTestEventPoster() {
  // Give the borrowed keycodes back to the keymap as they were: empty.
  if (!spare_.empty()) {
    const Keymap map = readKeymap();
    std::vector<xcb_keysym_t> none(std::max(map.perKeycode, 1), XCB_NO_SYMBOL);
    for (const auto& [keycode, keysym] : spare_) {
      if (keysym != XCB_NO_SYMBOL) {
        xcb_change_keyboard_mapping(connection_, 1, keycode, none.size(), none.data());
      }
    }
  }
  xcb_flush(connection_);
  xcb_disconnect(connection_);
}

XTestEventPoster::Keymap XTestEventPoster::readKeymap() {
  const xcb_setup_t* setup = xcb_get_setup(connection_);
  Keymap map;
  map.first = setup->min_keycode;
  const int count = setup->max_keycode - setup->min_keycode + 1;
  Reply<xcb_get_keyboard_mapping_reply_t> reply(
      xcb_get_keyboard_mapping_reply(
          connection_, xcb_get_keyboard_mapping(connection_, setup->min_keycode, count), nullptr),
      &std::free);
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
  for (int level = 0; level < std::min(map.perKeycode, 2); ++level) {
    for (std::size_t i = 0; i < count; ++i) {
      if (map.keysyms[i * map.perKeycode + level] == keysym) {
        return std::make_pair(static_cast<xcb_keycode_t>(map.first + i), level == 1);
      }
    }
  }
  return std::nullopt;
}

void XTestEventPoster::fake(std::uint8_t type, std::uint8_t detail, std::int16_t x, std::int16_t y) {
  xcb_test_fake_input(connection_, type, detail, XCB_CURRENT_TIME, root_, x, y, 0);
}

std::vector<xcb_keycode_t> XTestEventPoster::pressModifiers(ModifierFlags flags,
                                                            const Keymap* known) {
  std::vector<xcb_keysym_t> wanted;
  if (flags & (kCommandFlag | kControlFlag)) wanted.push_back(XK_Control_L);
  if (flags & kOptionFlag) wanted.push_back(XK_Alt_L);
  if (flags & kShiftFlag) wanted.push_back(XK_Shift_L);
  std::vector<xcb_keycode_t> pressed;
  if (wanted.empty()) return pressed;
  const Keymap map = known ? *known : readKeymap();
  for (xcb_keysym_t keysym : wanted) {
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
  if (now && now->x == x && now->y == y) return;
  fake(XCB_MOTION_NOTIFY, 0, x, y);
}

bool XTestEventPoster::postMouse(const MouseEvent& event) {
  const auto modifiers = pressModifiers(event.flags);
  moveTo(event.at);
  const std::uint8_t button = event.button == MouseButton::Right ? 3 : 1;
  if (event.action == MouseAction::Down) fake(XCB_BUTTON_PRESS, button);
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
    carried += amounts[axis];
    double clicks = std::trunc(carried / kPixelsPerClick);
    carried -= clicks * kPixelsPerClick;
    if (std::fabs(clicks) > kMaxClicksPerScroll) {
      clicks = std::copysign(kMaxClicksPerScroll, clicks);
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

std::optional<xcb_keycode_t> XTestEventPoster::spareFor(xcb_keysym_t keysym) {
  if (!spareFound_) {
    spareFound_ = true;
    const Keymap map = readKeymap();
    if (map.perKeycode > 0) {
      const std::size_t count = map.keysyms.size() / map.perKeycode;
      for (std::size_t i = 0; i < count; ++i) {
        const auto begin = map.keysyms.begin() + i * map.perKeycode;
        if (std::all_of(begin, begin + map.perKeycode,
                        [](xcb_keysym_t k) { return k == XCB_NO_SYMBOL; })) {
          spare_.emplace_back(static_cast<xcb_keycode_t>(map.first + i), XCB_NO_SYMBOL);
        }
      }
    }
  }
  if (spare_.empty()) return std::nullopt;
  // A character bound recently keeps its keycode; otherwise the keycode
  // used longest ago is rebound, so that clients still reading an earlier
  // press of it have long since done so.
  auto bound = std::find_if(spare_.begin(), spare_.end(),
                            [keysym](const auto& entry) { return entry.second == keysym; });
  auto entry = bound != spare_.end() ? *bound : spare_.front();
  spare_.erase(bound != spare_.end() ? bound : spare_.begin());
  if (entry.second != keysym) {
    const int perKeycode = std::max(readKeymap().perKeycode, 2);
    std::vector<xcb_keysym_t> keysyms(perKeycode, XCB_NO_SYMBOL);
    keysyms[0] = keysyms[1] = keysym;
    xcb_change_keyboard_mapping(connection_, 1, entry.first, perKeycode, keysyms.data());
    entry.second = keysym;
  }
  spare_.push_back(entry);
  return entry.first;
}

void XTestEventPoster::typeText(const std::string& text) {
  for (char32_t c : codePoints(text)) {
    const xcb_keysym_t keysym = keysymForCodePoint(c);
    if (keysym == XCB_NO_SYMBOL) continue;
    const auto keycode = spareFor(keysym);
    if (!keycode) continue;
    fake(XCB_KEY_PRESS, *keycode);
    fake(XCB_KEY_RELEASE, *keycode);
  }
}

bool XTestEventPoster::postKey(const KeyEvent& event) {
  if (!event.text.empty()) {
    // The text is typed whole on the way down; its key-up has nothing left to do.
    if (event.down) {
      const auto modifiers = pressModifiers(event.flags);
      typeText(event.text);
      releaseModifiers(modifiers);
    }
    return xcb_flush(connection_) > 0;
  }
  const xcb_keysym_t keysym = keysymForMacKey(event.code);
  if (keysym == XCB_NO_SYMBOL) return false;
  const Keymap map = readKeymap();
  auto found = find(map, keysym);
  if (!found) {
    const auto keycode = spareFor(keysym);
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
      xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr), &std::free);
  if (!reply) return std::nullopt;
  return Point{static_cast<double>(reply->root_x), static_cast<double>(reply->root_y)};
}

}  // namespace kestrova
