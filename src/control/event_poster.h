#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/geometry.h"

namespace kestrova {

// Modifier flags an event carries, in the desktop's terms of the viewer's
// keyboard. How each becomes a real key on this system is the poster's
// business (see platform/linux/mac_key_table.h).
enum ModifierFlag : unsigned {
  kNoFlags = 0,
  kCommandFlag = 1u << 0,
  kShiftFlag = 1u << 1,
  kOptionFlag = 1u << 2,
  kControlFlag = 1u << 3,
  // The Windows or Super key of a PC keyboard; Macs have none.
  kSuperFlag = 1u << 4,
};
using ModifierFlags = unsigned;

enum class MouseAction { Down, Up, Dragged, Moved };
enum class MouseButton { Left, Right };

struct MouseEvent {
  MouseAction action = MouseAction::Moved;
  MouseButton button = MouseButton::Left;
  Point at;  // global display points
  int clickState = 1;
  ModifierFlags flags = kNoFlags;
  bool operator==(const MouseEvent&) const = default;
};

// A scroll in pixel units with two wheels: wheel 1 vertical, wheel 2
// horizontal. Positive values scroll toward the top or the left: the content
// moves down or right, as under a finger moving down or right.
struct ScrollEvent {
  Point at;
  std::int32_t vertical = 0;
  std::int32_t horizontal = 0;
  ModifierFlags flags = kNoFlags;
  bool operator==(const ScrollEvent&) const = default;
};

struct KeyEvent {
  std::uint16_t code = 0;  // Mac virtual key code
  bool down = true;
  ModifierFlags flags = kNoFlags;
  // UTF-8 text the event types whatever its key code; empty for none.
  std::string text;
  // A key of this desktop's own keymap, as the layout map names it, pressed
  // as it is in place of `code`: no modifier around it, no text; 0 for none.
  std::uint32_t keymapKey = 0;
  bool operator==(const KeyEvent&) const = default;
};

// Posts input as if the local mouse and keyboard had produced it, in posting
// order. One sequence only, the control's typing sequence, except
// `interrupt`. A post returns false when the system refused to make the
// event; callers skip it and go on.
class EventPoster {
 public:
  virtual ~EventPoster() = default;
  virtual bool postMouse(const MouseEvent& event) = 0;
  virtual bool postScroll(const ScrollEvent& event) = 0;
  virtual bool postKey(const KeyEvent& event) = 0;
  // The pointer's position in global display points; none when unreadable.
  virtual std::optional<Point> pointer() = 0;
  // Any thread, for good: a post under way stops waiting and typing at the
  // next character, and later posts type nothing, so that a stop never waits
  // for a long text.
  virtual void interrupt() {}
};

}  // namespace kestrova
