/*
 * Checks how cursorNorm turns a pointer position, or none, and a capture rect into fractions
 * between 0 and 1.
 */
#include "control/pointer_reader.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(CursorNormTest, PointerAsFractionsOfTheCaptureRect) {
  struct Case {
    const char* name;
    std::optional<Point> pointer;
    Rect rect;
    Point expected;
  };
  // The second row is (1100 - 900) / 400 and (400 - 300) / 200, both 0.5. Results outside the
  // range are clamped. A side of 1 or less leaves the offset undivided: 200.25 - 200 stays 0.25,
  // not 0.5.
  const Case cases[] = {
      {"inside", Point{480, 270}, {0, 0, 1920, 1080}, {0.25, 0.25}},
      {"inside a window away from the origin", Point{1100, 400}, {900, 300, 400, 200}, {0.5, 0.5}},
      {"left of and above it", Point{10, 5}, {900, 300, 400, 200}, {0, 0}},
      {"right of and below it", Point{2000, 900}, {900, 300, 400, 200}, {1, 1}},
      {"sides of one point are not divided by",
       Point{100.5, 200.25},
       {100, 200, 1, 0.5},
       {0.5, 0.25}},
      {"unreadable: the centre", std::nullopt, {900, 300, 400, 200}, {0.5, 0.5}},
      {"unreadable, empty rect", std::nullopt, {0, 0, 0, 0}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Point p = cursorNorm(c.pointer, c.rect);
    EXPECT_DOUBLE_EQ(p.x, c.expected.x);
    EXPECT_DOUBLE_EQ(p.y, c.expected.y);
  }
}

}  // namespace
}  // namespace kestrova
