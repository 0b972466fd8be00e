#pragma once

#include <xcb/xcb.h>

#include <memory>
#include <optional>
#include <string>

#include "control/pointer_reader.h"

namespace kestrova {

// The pointer of an X display, read with QueryPointer on a connection of its
// own that nothing else uses. libxcb serialises the requests and replies of
// one connection, so callers on several threads at once are safe and never
// disturb the connections of the capture, the window services or the event
// poster. Global points are root pixels.
class X11PointerReader final : public PointerReader {
 public:
  // `display` empty means $DISPLAY. None, with `error` set, when it cannot be
  // opened.
  static std::shared_ptr<X11PointerReader> open(const std::string& display, std::string* error);
  ~X11PointerReader() override;
  X11PointerReader(const X11PointerReader&) = delete;
  X11PointerReader& operator=(const X11PointerReader&) = delete;

  // None when the server is gone or the pointer is on another X screen.
  std::optional<Point> pointer() override;

 private:
  X11PointerReader(xcb_connection_t* connection, xcb_window_t root)
      : connection_(connection), root_(root) {}

  xcb_connection_t* const connection_;
  const xcb_window_t root_;
};

}  // namespace kestrova
