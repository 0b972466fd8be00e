/*
 * Opens an X connection, loads the EWMH atoms and picks the default screen, then answers queries
 * on it. A failed open() leaves its partial state in the members, and the destructor cleans up as
 * far as it got.
 */
#include "platform/linux/ewmh_session.h"

#include <cstdlib>

namespace kestrova {

EwmhSession::~EwmhSession() {
  if (ewmhReady) xcb_ewmh_connection_wipe(&ewmh);
  if (conn) xcb_disconnect(conn);
}

bool EwmhSession::open(const char* display, std::string* error) {
  int number = 0;
  conn = xcb_connect(display, &number);
  if (xcb_connection_has_error(conn)) {
    if (error) *error = "cannot open the X display";
    return false;
  }
  xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(conn, &ewmh);
  if (!cookies || !xcb_ewmh_init_atoms_replies(&ewmh, cookies, nullptr)) {
    if (error) *error = "cannot read the EWMH atoms";
    return false;
  }
  // This is set before the screen check, so the atoms are wiped even when that check fails.
  ewmhReady = true;
  if (number < 0 || number >= ewmh.nb_screens) {
    if (error) *error = "no such X screen";
    return false;
  }
  screen = number;
  root = ewmh.screens[number]->root;
  return true;
}

std::optional<xcb_window_t> EwmhSession::activeWindow() {
  if (!alive()) return std::nullopt;
  xcb_window_t w = XCB_NONE;
  xcb_generic_error_t* err = nullptr;
  bool ok =
      xcb_ewmh_get_active_window_reply(&ewmh, xcb_ewmh_get_active_window(&ewmh, screen), &w, &err);
  // err stays null unless the server sent an error, and freeing null does nothing.
  std::free(err);
  if (!ok || w == XCB_NONE) return std::nullopt;
  return w;
}

}  // namespace kestrova
