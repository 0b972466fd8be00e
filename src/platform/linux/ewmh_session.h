#pragma once

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <optional>
#include <string>

namespace kestrova {

// An X connection of its own with the EWMH atoms of its screen read: what
// each part that reads window properties opens for itself, so that none
// waits behind another's requests. Closed when destroyed.
struct EwmhSession {
  xcb_connection_t* conn = nullptr;
  xcb_ewmh_connection_t ewmh{};
  bool ewmhReady = false;
  int screen = 0;
  xcb_window_t root = XCB_NONE;

  EwmhSession() = default;
  ~EwmhSession();
  EwmhSession(const EwmhSession&) = delete;
  EwmhSession& operator=(const EwmhSession&) = delete;

  // Connects to `display` (null: $DISPLAY). False, with `error` set to
  // "cannot open the X display", "cannot read the EWMH atoms" or "no such X
  // screen", when it cannot be used.
  bool open(const char* display, std::string* error);
  // The connection still works (the X server may go away).
  bool alive() const { return conn && !xcb_connection_has_error(conn); }
  // `_NET_ACTIVE_WINDOW`; none when nothing is active or it cannot be read.
  std::optional<xcb_window_t> activeWindow();
};

}  // namespace kestrova
