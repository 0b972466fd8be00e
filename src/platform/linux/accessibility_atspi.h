#pragma once

#include <chrono>
#include <optional>

#include "base/clock.h"
#include "control/accessibility.h"

typedef struct _AtspiAccessible AtspiAccessible;
typedef struct _AtspiEvent AtspiEvent;
typedef struct _AtspiEventListener AtspiEventListener;

namespace kestrova {

// The focused element read through AT-SPI2 (libatspi). It follows the
// desktop's "object:state-changed:focused" events and keeps the element that
// last gained the focus; a read asks that element whether it still has it
// and which process owns it. A program tells nothing of the focus it gives
// before its accessibility is ready (at its start, or before this started):
// when a read finds nothing that way, it looks in the front process's active
// window itself (at most 500 elements), at most once a second unless the
// front process changed. Each call to another program waits at most the
// timeout, 1 s until setTimeout.
//
// libatspi delivers its events through the GLib main context. Qt's event
// loop runs that context on Linux with its default GLib event dispatcher, so
// this relies on the program running a Qt event loop built with GLib (the
// default; QT_NO_GLIB must not be set). Without it events are only handed
// over during libatspi's own calls, and a read can miss the latest change.
//
// Main thread only (the thread of the QCoreApplication). The first one made
// calls atspi_init; where no accessibility bus can be had then, this and
// every later one report nothing. One at a time in a process.
class AccessibilityAtspi final : public Accessibility {
 public:
  explicit AccessibilityAtspi(const Clock& clock = systemClock());
  ~AccessibilityAtspi() override;
  AccessibilityAtspi(const AccessibilityAtspi&) = delete;
  AccessibilityAtspi& operator=(const AccessibilityAtspi&) = delete;

  void setTimeout(std::chrono::milliseconds timeout) override;
  std::optional<FocusedElement> focused(int frontPid) override;

 private:
  static void onFocusEvent(AtspiEvent* event, void* self);
  void track(AtspiAccessible* element);
  std::optional<FocusedElement> readTracked(int frontPid);
  // Looks for the focused element in `frontPid`'s active window when due;
  // true when it tracks a newer element than before.
  bool lookForFocus(int frontPid);

  const Clock& clock_;
  AtspiEventListener* listener_ = nullptr;
  AtspiAccessible* tracked_ = nullptr;
  int focusEvents_ = 0;
  int lookedIn_ = 0;  // the process last looked in, and when
  MonoTime lookedAt_;
};

}  // namespace kestrova
