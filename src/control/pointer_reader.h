#pragma once

#include <optional>

#include "base/geometry.h"

namespace kestrova {

// Reads where the pointer is, for the opening message and the apps and focus
// messages. Unlike the event poster it may be called from any thread or
// sequence (a viewer's queue reads it while the main sequence posts input);
// implementations make that safe.
class PointerReader {
 public:
  virtual ~PointerReader() = default;
  // The pointer in global points; none when it cannot be read.
  virtual std::optional<Point> pointer() = 0;
};

// The pointer as fractions of `captureRect`, each clamped to [0, 1]. A side
// of 1 point or less is not divided by; no pointer counts as the centre of
// `captureRect`.
Point cursorNorm(std::optional<Point> pointer, const Rect& captureRect);

}  // namespace kestrova
