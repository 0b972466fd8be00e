#pragma once

#include <xcb/xcb.h>

#include <optional>
#include <string>

namespace kestrova {

// A new connection to an X server and the screen its display name picks.
struct XcbScreen {
  xcb_connection_t* connection = nullptr;  // the caller's, to xcb_disconnect
  const xcb_screen_t* screen = nullptr;    // lives as long as the connection
};

// Connects to `display` (empty: $DISPLAY) and finds its screen. On failure
// nothing stays open and `error`, when given, says why: "cannot open the X
// display" or "the X display has no screen".
std::optional<XcbScreen> connectToScreen(const std::string& display, std::string* error);

}  // namespace kestrova
