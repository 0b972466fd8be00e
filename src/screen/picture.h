#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kestrova {

// One captured picture in BGRA (8 bits each, byte order B, G, R, A), rows
// `stride` bytes apart. Shared read-only between the capture, the JPEG
// encoder and the video encoder; whoever holds the pointer keeps it alive.
struct Picture {
  int width = 0;
  int height = 0;
  int stride = 0;
  std::vector<std::uint8_t> pixels;

  const std::uint8_t* row(int y) const {
    return pixels.data() + static_cast<std::size_t>(y) * stride;
  }
};

using PicturePtr = std::shared_ptr<const Picture>;

}  // namespace kestrova
