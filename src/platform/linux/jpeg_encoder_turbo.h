#pragma once

#include "screen/jpeg_encoder.h"

namespace kestrova {

// TurboJPEG compressing BGRA directly, 4:2:0 chroma; quality 0–1 maps to
// 1–100. Capture sequence only: the compressor handle is reused between calls.
class TurboJpegEncoder final : public JpegEncoder {
 public:
  TurboJpegEncoder();
  ~TurboJpegEncoder() override;
  TurboJpegEncoder(const TurboJpegEncoder&) = delete;
  TurboJpegEncoder& operator=(const TurboJpegEncoder&) = delete;

  std::optional<Bytes> encode(const Picture& picture, double quality) override;

  // 0–1 to TurboJPEG's 1–100.
  static int turboQuality(double quality);

 private:
  void* handle_ = nullptr;  // tjhandle
};

}  // namespace kestrova
