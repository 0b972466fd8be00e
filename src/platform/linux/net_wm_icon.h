#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace kestrova {

// The largest side a `_NET_WM_ICON` image may declare. Any X client writes
// any bytes into the property, so a larger image is taken as malformed.
inline constexpr std::uint32_t kNetWmIconMaxSide = 1024;

// One image of a `_NET_WM_ICON` property. `pixels` points into the property
// the caller passed (so it lives as long as that does): width × height
// values, row by row, each 0xAARRGGBB with straight (not premultiplied)
// alpha.
struct NetWmIconImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint32_t> pixels;
};

// Picks the image of a `_NET_WM_ICON` property (the 32-bit values as xcb
// returns them: width, height, then width × height pixels, repeated) to
// scale to `side` pixels: the smallest whose larger side is at least
// `side`, else the largest; the first of equal sizes. None when the
// property is malformed anywhere: empty, a header cut short, a side of 0 or
// over kNetWmIconMaxSide, or more pixels declared than the values left. No
// Qt and no allocation; safe on any thread.
std::optional<NetWmIconImage> pickNetWmIcon(std::span<const std::uint32_t> property,
                                            std::uint32_t side);

}  // namespace kestrova
