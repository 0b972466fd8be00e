#pragma once

#include <cstdint>
#include <memory>

#include "screen/picture.h"

namespace kestrova::test {

// A terminal-like BGRA picture: a static coloured title bar over lines of
// glyph-sized dot patterns that scroll up by one line every `framesPerLine`
// frames, the way an xterm printing steadily looks to an encoder.
// Deterministic: frame n of a given size is always the same picture.
inline PicturePtr movingText(int width, int height, int frame, int framesPerLine = 2) {
  constexpr int kCellW = 9, kCellH = 18, kBar = 28;
  auto p = std::make_shared<Picture>();
  p->width = width;
  p->height = height;
  p->stride = width * 4;
  p->pixels.assign(static_cast<std::size_t>(p->stride) * height, 0xF4);
  auto put = [&](int x, int y, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    std::uint8_t* px = p->pixels.data() + static_cast<std::size_t>(y) * p->stride + x * 4;
    px[0] = b, px[1] = g, px[2] = r, px[3] = 0xFF;
  };
  for (int y = 0; y < kBar && y < height; ++y) {
    for (int x = 0; x < width; ++x) put(x, y, 0x8A, 0x4E, 0x2C);
  }
  auto hash = [](std::uint32_t v) {
    v ^= v >> 16, v *= 0x7feb352d, v ^= v >> 15, v *= 0x846ca68b, v ^= v >> 16;
    return v;
  };
  const int firstLine = frame / framesPerLine;
  const int rows = (height - kBar) / kCellH;
  const int cols = width / kCellW;
  for (int row = 0; row < rows; ++row) {
    const std::uint32_t line = static_cast<std::uint32_t>(firstLine + row);
    const int length = static_cast<int>(hash(line * 7919u) % static_cast<std::uint32_t>(cols));
    for (int col = 0; col < length; ++col) {
      const std::uint32_t glyph = hash(line * 131u + static_cast<std::uint32_t>(col)) % 61u;
      if (glyph == 0) continue;  // a space
      const bool coloured = (line % 5) == 0;
      for (int gy = 0; gy < 12; ++gy) {
        const std::uint32_t bits = hash(glyph * 97u + static_cast<std::uint32_t>(gy));
        for (int gx = 0; gx < 7; ++gx) {
          if ((bits >> gx & 3u) != 0) continue;  // about a quarter of the dots are ink
          const int x = col * kCellW + 1 + gx;
          const int y = kBar + row * kCellH + 3 + gy;
          if (coloured)
            put(x, y, 0x20, 0x80, 0x10);
          else
            put(x, y, 0x22, 0x22, 0x22);
        }
      }
    }
  }
  return p;
}

}  // namespace kestrova::test
