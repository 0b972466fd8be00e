#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>

namespace kestrova {

// The main display in root pixels, as RandR names it: the primary monitor
// (RandR 1.5; each output makes one, and `xrandr --setmonitor` adds more),
// else the primary output's CRTC (RandR 1.3). None when RandR names none; the
// caller then takes the whole root window. Shared by the capture source and
// the window services so that both see the same main display.
struct MainDisplay {
  std::uint32_t id = 0;  // its first output, else the monitor's name atom
  int x = 0, y = 0, w = 0, h = 0;
};

// The RandR version this connection may use, as major * 100 + minor; 0 when
// the server has no RandR. Asks for 1.5.
int randrVersion(xcb_connection_t* c);

// One or two round trips on `c`; call it from the connection's own sequence.
std::optional<MainDisplay> randrMainDisplay(xcb_connection_t* c, xcb_window_t root, int version);

}  // namespace kestrova
