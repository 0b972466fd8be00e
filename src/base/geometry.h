#pragma once

namespace kestrova {

// Global display points, y growing downwards. One frame for the whole
// program: on X11 these are root window pixels, whose origin is the top-left
// of the whole X screen; the main display may lie anywhere inside it.
struct Rect {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  bool operator==(const Rect&) const = default;
};

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

}  // namespace kestrova
