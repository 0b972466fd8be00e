#pragma once

#include <chrono>
#include <optional>

#include "control/accessibility.h"

typedef struct _AtspiAccessible AtspiAccessible;
typedef struct _AtspiEvent AtspiEvent;
typedef struct _AtspiEventListener AtspiEventListener;

namespace kestrova {

// The focused element read through AT-SPI2 (libatspi). It follows the
// desktop's "object:state-changed:focused" events and keeps the element that
// last gained the focus; a read asks that element whether it still has it
// and which process owns it. Before any event, a read looks in the front
// process's active window.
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
  AccessibilityAtspi();
  ~AccessibilityAtspi() override;
  AccessibilityAtspi(const AccessibilityAtspi&) = delete;
  AccessibilityAtspi& operator=(const AccessibilityAtspi&) = delete;

  void setTimeout(std::chrono::milliseconds timeout) override;
  std::optional<FocusedElement> focused(int frontPid) override;

 private:
  static void onFocusEvent(AtspiEvent* event, void* self);
  void track(AtspiAccessible* element);
  // When nothing is tracked yet (the focus was given before this started),
  // looks in `frontPid`'s active window for the focused element, once for
  // each front process in turn: a bounded walk of its shown elements.
  void findFocusOnce(int frontPid);

  AtspiEventListener* listener_ = nullptr;
  AtspiAccessible* tracked_ = nullptr;
  int lookedIn_ = 0;  // the process last looked in
};

}  // namespace kestrova
