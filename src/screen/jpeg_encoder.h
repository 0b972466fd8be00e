#pragma once

#include <optional>

#include "base/bytes.h"
#include "screen/picture.h"

namespace kestrova {

// Makes JPEG files from BGRA pictures (4:2:0). Used only on the capture
// sequence; an implementation may keep state between calls.
class JpegEncoder {
 public:
  virtual ~JpegEncoder() = default;
  // `quality` is 0–1. No value when the picture cannot be encoded.
  virtual std::optional<Bytes> encode(const Picture& picture, double quality) = 0;
};

}  // namespace kestrova
