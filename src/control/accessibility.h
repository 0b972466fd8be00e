#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/geometry.h"

namespace kestrova {

// The element that has the keyboard focus, as the desktop's accessibility
// service describes it. Other programs write every one of these strings:
// each is valid UTF-8 and at most 1,000 characters.
struct FocusedElement {
  // Its role takes typed text (an entry, a text area, a password field, a
  // combo box, a terminal).
  bool textEntry = false;
  std::string placeholder;
  std::string description;
  std::string name;
  // Where it is, in global display points; none when unreadable.
  std::optional<Rect> extents;
  int pid = 0;  // the process that owns it
};

// The focused element of the front app. Main sequence only.
class Accessibility {
 public:
  virtual ~Accessibility() = default;
  // Every call to another program waits at most `timeout`.
  virtual void setTimeout(std::chrono::milliseconds timeout) = 0;
  // The element that has the keyboard focus when it belongs to `frontPid`;
  // none when nothing has it, it lost it, or another process owns it.
  virtual std::optional<FocusedElement> focused(int frontPid) = 0;
};

}  // namespace kestrova
