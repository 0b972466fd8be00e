/*
 * Maps a global pointer position into a rectangle: with r.x 100 and r.w 200, x 150 becomes 0.25.
 */
#include "control/pointer_reader.h"

#include <algorithm>

namespace kestrova {

Point cursorNorm(std::optional<Point> pointer, const Rect& r) {
  Point p = pointer.value_or(Point{r.x + r.w / 2, r.y + r.h / 2});
  double x = p.x - r.x;
  double y = p.y - r.y;
  if (r.w > 1) x /= r.w;
  if (r.h > 1) y /= r.h;
  return {std::clamp(x, 0.0, 1.0), std::clamp(y, 0.0, 1.0)};
}

}  // namespace kestrova
