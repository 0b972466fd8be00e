/*
 * Opens a private X connection and asks the server for the pointer on each call, waiting for the
 * reply; no position is cached.
 */
#include "platform/linux/pointer_reader_x11.h"

#include <cstdlib>

#include "platform/linux/xcb_screen.h"

namespace kestrova {

std::shared_ptr<X11PointerReader> X11PointerReader::open(const std::string& display,
                                                         std::string* error) {
  std::optional<XcbScreen> x = connectToScreen(display, error);
  if (!x) return nullptr;
  // The object takes over the connection and closes it in its destructor.
  return std::shared_ptr<X11PointerReader>(new X11PointerReader(x->connection, x->screen->root));
}

X11PointerReader::~X11PointerReader() { xcb_disconnect(connection_); }

std::optional<Point> X11PointerReader::pointer() {
  xcb_generic_error_t* error = nullptr;
  xcb_query_pointer_reply_t* reply =
      xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), &error);
  // xcb allocates errors and replies with malloc; free accepts the null left on success.
  std::free(error);
  if (!reply) return std::nullopt;
  std::optional<Point> at;
  // On another screen the coordinates belong to a different root, so none are returned.
  if (reply->same_screen) at = Point{double(reply->root_x), double(reply->root_y)};
  std::free(reply);
  return at;
}

}  // namespace kestrova
