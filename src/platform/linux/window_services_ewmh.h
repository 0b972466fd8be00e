#pragma once

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/ewmh_session.h"
#include "screen/window_services.h"

namespace kestrova {

// The window services over EWMH on X11, with a connection of its
// own. Used on the main sequence only (one caller at a time).
//
// - The window list is `_NET_CLIENT_LIST_STACKING` reversed (front to back),
//   keeping mapped windows that are not hidden, not on another desktop and
//   not of type DESKTOP. A window's number is its client window id; bounds
//   are the client area in root coordinates (what the capture crops);
//   windowPids gives the owner (the X server's answer, else `_NET_WM_PID`);
//   `_NET_WM_WINDOW_OPACITY` the alpha.
// - Layer 0 = normal, dialog and untyped windows; docks 20; other types and
//   windows kept above 3 (the macOS levels of the same kinds).
// - The main display is the RandR primary monitor or output, else the root
//   window.
// - The front app is the owner pid of `_NET_ACTIVE_WINDOW`.
// - Window elements are client windows. Position is the outer frame's
//   top-left (client origin minus `_NET_FRAME_EXTENTS`), size the client
//   size; both are set with `_NET_MOVERESIZE_WINDOW`, north-west gravity, as
//   a pager would (the window manager may apply the window's size hints).
// - Global top-left points are root coordinates; the bottom-left screen
//   coordinates of `screens` flip about the main display's height.
//
// If the X server goes away every read gives none and writes do nothing.
class WindowServicesEwmh final : public WindowServices {
 public:
  // `display` null means $DISPLAY. None, with `error` set, when the display
  // cannot be opened or has no EWMH atoms.
  static std::unique_ptr<WindowServicesEwmh> connect(const char* display, std::string* error);
  ~WindowServicesEwmh() override;
  WindowServicesEwmh(const WindowServicesEwmh&) = delete;
  WindowServicesEwmh& operator=(const WindowServicesEwmh&) = delete;

  std::optional<std::vector<WindowEntry>> onScreenWindows() override;
  Rect mainDisplayBounds() override;

  std::optional<int> frontmostPid() override;

  std::vector<ScreenInfo> screens() override;

  std::optional<WindowElement> focusedWindow(int pid) override;
  std::optional<WindowElement> mainWindow(int pid) override;
  std::optional<bool> isStandardWindow(WindowElement w) override;
  std::optional<bool> isFullScreen(WindowElement w) override;
  std::optional<bool> isMinimised(WindowElement w) override;
  std::optional<Point> position(WindowElement w) override;
  std::optional<Size> size(WindowElement w) override;
  void setPosition(WindowElement w, Point origin) override;
  Size decorations(WindowElement w) override;
  void setSize(WindowElement w, Size size) override;
  void raise(WindowElement w) override;

 private:
  WindowServicesEwmh() = default;

  bool alive() const;
  std::optional<xcb_window_t> activeWindow();
  std::optional<int> pidOf(xcb_window_t w);
  std::optional<std::vector<xcb_atom_t>> atoms(xcb_get_property_cookie_t cookie);
  std::optional<std::vector<xcb_window_t>> stackingFrontToBack();
  // The client area in root coordinates.
  std::optional<Rect> clientRect(xcb_window_t w);
  // `_NET_FRAME_EXTENTS`; zero on every side when unset.
  xcb_ewmh_get_extents_reply_t frameExtents(xcb_window_t w);

  EwmhSession x_;
  xcb_atom_t opacityAtom_ = XCB_NONE;
  int randr_ = 0;  // randrVersion
};

}  // namespace kestrova
