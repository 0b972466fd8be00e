/*
 * Walks the images packed in the property and keeps the best one so far, without copying pixels.
 * The walk goes on to the end even after a good match, because a malformed later image rejects the
 * whole property.
 */
#include "platform/linux/net_wm_icon.h"

#include <algorithm>
#include <cstddef>

namespace kestrova {

std::optional<NetWmIconImage> pickNetWmIcon(std::span<const std::uint32_t> property,
                                            std::uint32_t side) {
  std::optional<NetWmIconImage> best;
  std::size_t at = 0;
  while (at < property.size()) {
    if (property.size() - at < 2) return std::nullopt;
    std::uint32_t width = property[at];
    std::uint32_t height = property[at + 1];
    at += 2;
    if (width == 0 || height == 0 || width > kNetWmIconMaxSide || height > kNetWmIconMaxSide)
      return std::nullopt;
    // Both sides are at most 1024 here, so the product fits in 32 bits.
    std::size_t count = std::size_t{width} * height;
    // Comparing with the values left, rather than adding to the position, cannot overflow.
    if (count > property.size() - at) return std::nullopt;
    NetWmIconImage image{width, height, property.subspan(at, count)};
    at += count;

    if (!best) {
      best = image;
      continue;
    }
    std::uint32_t size = std::max(width, height);
    std::uint32_t bestSize = std::max(best->width, best->height);
    bool fits = size >= side;
    bool bestFits = bestSize >= side;
    // For side 48 and images of 16, 32, 64 and 128, the choice moves from 16 to 32 to 64 and stays
    // there. Strict comparisons keep the first of equals.
    if (fits ? (!bestFits || size < bestSize) : (!bestFits && size > bestSize)) best = image;
  }
  return best;
}

}  // namespace kestrova
