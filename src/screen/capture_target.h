#pragma once

#include <cstdint>

#include "base/geometry.h"

namespace kestrova {

// What to capture: the main display with its bounds, or one window with its
// frame, both in global display points. A window that moves or changes size
// becomes a different target.
struct CaptureTarget {
  enum class Kind { Display, Window };
  Kind kind = Kind::Display;
  std::uint32_t window = 0;  // window number; only for Window
  Rect rect;

  static CaptureTarget display(Rect bounds) { return {Kind::Display, 0, bounds}; }
  static CaptureTarget ofWindow(std::uint32_t id, Rect frame) { return {Kind::Window, id, frame}; }

  bool operator==(const CaptureTarget& o) const {
    return kind == o.kind && (kind == Kind::Display || window == o.window) && rect == o.rect;
  }
};

}  // namespace kestrova
