#pragma once

#include <QImage>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "base/base64.h"

namespace kestrova::test {

// The icon text decoded back: base64, then a PNG that must say 72 × 72,
// 8 bits per sample, RGBA (colour type 6) in its header. None otherwise.
inline std::optional<QImage> decodeAppIcon(const std::string& text) {
  auto bytes = base64Decode(text);
  if (!bytes || bytes->size() < 33) return std::nullopt;
  const auto* b = reinterpret_cast<const unsigned char*>(bytes->data());
  static const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (!std::equal(signature, signature + 8, b)) return std::nullopt;
  if (std::string(reinterpret_cast<const char*>(b + 12), 4) != "IHDR") return std::nullopt;
  auto be32 = [&](int at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
           (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
  };
  if (be32(16) != 72 || be32(20) != 72 || b[24] != 8 || b[25] != 6) return std::nullopt;
  QImage image = QImage::fromData(reinterpret_cast<const uchar*>(bytes->data()),
                                  static_cast<int>(bytes->size()), "PNG");
  if (image.isNull() || image.width() != 72 || image.height() != 72) return std::nullopt;
  return image.convertToFormat(QImage::Format_ARGB32);
}

}  // namespace kestrova::test
