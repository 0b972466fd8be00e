#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/geometry.h"

namespace kestrova {

// The window facts and window operations that view tracking, fitting and
// app activation read through the platform: the window list, the front app,
// the screens, and the accessibility operations on windows. All are called on the main sequence
// only; an implementation may block briefly (it talks to the window system synchronously) but never
// for long.
//
// Coordinates are global display points, top-left origin (on X11: root
// window coordinates), except where a comment says bottom-left.

// One entry of the window list, as the desktop reports it. Absent
// fields are absent, never zero: `frontWindow` tests for them.
struct WindowEntry {
  std::optional<std::uint32_t> number;  // the window's number (X11: client window id)
  int ownerPid = 0;                     // 0 when unknown
  int layer = 0;                        // 0 = a normal, managed window
  std::optional<Rect> bounds;           // the captured area, top-left points
  std::optional<double> alpha;          // 0..1 when the window system says
};

class WindowList {
 public:
  virtual ~WindowList() = default;
  // On-screen windows only, desktop elements excluded, front to back. None
  // when the list cannot be had (the caller falls back to the display).
  virtual std::optional<std::vector<WindowEntry>> onScreenWindows() = 0;
  // Bounds of the main display (X11: the RandR primary output, else the root).
  virtual Rect mainDisplayBounds() = 0;
};

class FrontApp {
 public:
  virtual ~FrontApp() = default;
  // The owner pid of the frontmost application, none when there is none.
  virtual std::optional<int> frontmostPid() = 0;
};

// One screen: its frame and its visible frame (without the panels and docks
// that reserve its edges), both in bottom-left coordinates whose origin is
// the bottom-left corner of the main display.
struct ScreenInfo {
  Rect frame;
  Rect visibleFrame;
};

class ScreenList {
 public:
  virtual ~ScreenList() = default;
  // The screens, the main (primary) one first. May be empty.
  virtual std::vector<ScreenInfo> screens() = 0;
};

// Stands for the accessibility element of one window. Two handles are equal
// when they name the same window (the platform's equality for elements).
struct WindowElement {
  std::uint64_t id = 0;
  bool operator==(const WindowElement&) const = default;
};

struct Size {
  double w = 0;
  double h = 0;
  bool operator==(const Size&) const = default;
};

// The accessibility operations on an app's windows. A read that fails gives
// none; a write that fails (a closed window, a refusing app) is silent and
// leaves the window as it ends up. Position is the window's outer top-left
// (with its title bar) and size its content size, so that a size written is
// the size the capture sees, and a position read and written back puts the
// window where it was.
class WindowElements {
 public:
  virtual ~WindowElements() = default;
  // "AXFocusedWindow" and "AXMainWindow" of the app with this pid.
  virtual std::optional<WindowElement> focusedWindow(int pid) = 0;
  virtual std::optional<WindowElement> mainWindow(int pid) = 0;
  // "AXSubrole" is "AXStandardWindow" (X11: _NET_WM_WINDOW_TYPE_NORMAL, or
  // no type on a window without WM_TRANSIENT_FOR). None when unreadable.
  virtual std::optional<bool> isStandardWindow(WindowElement w) = 0;
  virtual std::optional<bool> isFullScreen(WindowElement w) = 0;
  virtual std::optional<bool> isMinimised(WindowElement w) = 0;
  virtual std::optional<Point> position(WindowElement w) = 0;
  virtual std::optional<Size> size(WindowElement w) = 0;
  // Position and size are the window's outer frame. The picture of a window
  // is its content without the frame's title bar and borders on some
  // systems: this is how much larger the frame is then; zero where the
  // picture is the whole frame.
  virtual Size decorations(WindowElement) { return {}; }
  virtual void setPosition(WindowElement w, Point origin) = 0;
  virtual void setSize(WindowElement w, Size size) = 0;
  virtual void raise(WindowElement w) = 0;
};

// All four, as one window system provides them.
class WindowServices : public WindowList,
                       public FrontApp,
                       public ScreenList,
                       public WindowElements {};

}  // namespace kestrova
