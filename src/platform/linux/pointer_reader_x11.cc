#include "platform/linux/pointer_reader_x11.h"

#include <cstdlib>

namespace kestrova {

std::shared_ptr<X11PointerReader> X11PointerReader::open(const std::string& display,
                                                         std::string* error) {
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNumber);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    if (error) *error = "cannot open the X display";
    return nullptr;
  }
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
  if (!screens.rem) {
    xcb_disconnect(c);
    if (error) *error = "the X display has no screen";
    return nullptr;
  }
  return std::shared_ptr<X11PointerReader>(new X11PointerReader(c, screens.data->root));
}

X11PointerReader::~X11PointerReader() { xcb_disconnect(connection_); }

std::optional<Point> X11PointerReader::pointer() {
  xcb_generic_error_t* error = nullptr;
  xcb_query_pointer_reply_t* reply =
      xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), &error);
  std::free(error);
  if (!reply) return std::nullopt;
  std::optional<Point> at;
  if (reply->same_screen) at = Point{double(reply->root_x), double(reply->root_y)};
  std::free(reply);
  return at;
}

}  // namespace kestrova
