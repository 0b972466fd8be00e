#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "base/geometry.h"
#include "screen/picture.h"

namespace kestrova {

// The places of the screen that viewers must not see (this program's own
// windows, which show the owner's key), and how pictures are covered there.

// The flat color painted over a hidden place: an opaque neutral dark gray,
// in picture byte order (B, G, R, A).
inline constexpr std::uint8_t kHiddenGray[4] = {0x30, 0x30, 0x30, 0xFF};

// How long a rectangle that was taken away or moved stays covered: the X
// server moves a window before the program hears of it, and a picture may
// have been grabbed in between.
inline constexpr std::chrono::milliseconds kHiddenLinger{500};

// Pixels of a picture, half-open: x0 <= x < x1, y0 <= y < y1.
struct PixelBox {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const PixelBox&) const = default;
};

// Where a picture lies on screen: `area` (global points) is shown in the
// part `inset` of the picture (fractions of its width and height).
struct PictureGeometry {
  Rect area;
  Rect inset{0, 0, 1, 1};
};

// The pixels of a `width` × `height` picture with geometry `g` that show any
// part of `r` (global points), rounded outwards and clipped to the picture;
// none when `r` is not in the picture or is not a sane rectangle.
std::optional<PixelBox> pixelBoxOf(const Rect& r, const PictureGeometry& g, int width, int height);

// Paints every box of `boxes` with kHiddenGray, each pixel once however the
// boxes overlap. The boxes lie inside the picture (pixelBoxOf's).
void paintHidden(Picture& picture, const std::vector<PixelBox>& boxes);

// The rectangles to hide. Thread-safe: set on the main sequence, read on the
// capture sequence.
class HiddenAreas {
 public:
  explicit HiddenAreas(const Clock& clock) : clock_(clock) {}

  // Replaces the set; a rectangle left out stays covered for kHiddenLinger.
  // True when the set changed.
  bool set(std::vector<Rect> rects);
  // What to cover in the newest picture, grabbed at `grabbedAt`: the set,
  // the rectangles left out less than kHiddenLinger ago, and those left out
  // since that picture was grabbed, which it may still show however late it
  // is sent. Only for the newest picture: it forgets what older ones need.
  std::vector<Rect> forNewest(MonoTime grabbedAt);
  // When the next left-out rectangle has lingered kHiddenLinger; none when
  // none lingers.
  std::optional<MonoTime> nextExpiry() const;

 private:
  struct Dropped {
    Rect rect;
    MonoTime at;
  };

  const Clock& clock_;
  mutable std::mutex mutex_;
  std::vector<Rect> current_;
  std::vector<Dropped> dropped_;  // oldest first
};

}  // namespace kestrova
