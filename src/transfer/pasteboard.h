#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"

namespace kestrova {

// This computer's clipboard as the clipboard sync sees it. Main sequence
// only.
class Pasteboard {
 public:
  virtual ~Pasteboard() = default;
  // Grows whenever the clipboard's content changes, by anyone.
  virtual std::uint64_t changeCount() = 0;
  // The plain text on it; none when it holds no text.
  virtual std::optional<std::string> text() = 0;
  // Replaces what it holds with `text`.
  virtual void writeText(const std::string& text) = 0;
  // The local files on it, as absolute paths in their order.
  virtual std::vector<std::string> files() = 0;
  // The image on it as PNG; none when it holds none, or one larger than
  // kMaxImageBytes (refused before it is decoded).
  static constexpr std::size_t kMaxImageBytes = 64u << 20;
  virtual std::optional<Bytes> image() = 0;
  // Replaces what it holds with a PNG image.
  virtual void writeImage(const Bytes& png) = 0;
};

}  // namespace kestrova
