/*
 * Opens an X connection and steps through the server's screens to the number xcb_connect parsed
 * from the display name.
 */
#include "platform/linux/xcb_screen.h"

namespace kestrova {

std::optional<XcbScreen> connectToScreen(const std::string& display, std::string* error) {
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNumber);
  if (xcb_connection_has_error(c)) {
    // xcb_connect returns a connection object even on failure, and that object still has to be
    // released.
    xcb_disconnect(c);
    if (error) *error = "cannot open the X display";
    return std::nullopt;
  }
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
  if (!screens.rem) {
    xcb_disconnect(c);
    if (error) *error = "the X display has no screen";
    return std::nullopt;
  }
  return XcbScreen{c, screens.data};
}

}  // namespace kestrova
