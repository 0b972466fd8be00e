/*
 * Compresses a 32-bit picture to JPEG in memory with one TurboJPEG handle that lives as long as
 * the object. Encoding checks the handle and the picture's geometry before the library reads a
 * pixel, then copies the library's buffer into Bytes and frees it.
 */
#include "platform/linux/jpeg_encoder_turbo.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>

namespace kestrova {

TurboJpegEncoder::TurboJpegEncoder() : handle_(tjInitCompress()) {}

TurboJpegEncoder::~TurboJpegEncoder() {
  if (handle_) tjDestroy(handle_);
}

int TurboJpegEncoder::turboQuality(double quality) {
  if (!(quality == quality)) return 1;  // NaN
  // 0.8 gives 80, 0.004 rounds to 0 and is raised to 1, and 1.5 is lowered to 100.
  return std::clamp(static_cast<int>(std::lround(quality * 100)), 1, 100);
}

std::optional<Bytes> TurboJpegEncoder::encode(const Picture& picture, double quality) {
  // Stride counts bytes, so a row of 1920 pixels needs at least 7680.
  if (!handle_ || picture.width <= 0 || picture.height <= 0 || picture.stride < picture.width * 4 ||
      picture.pixels.size() < static_cast<std::size_t>(picture.stride) * picture.height) {
    return std::nullopt;
  }
  // Left null so that TurboJPEG allocates the buffer; tjFree must release it.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // The alpha byte is ignored: BGRX reads the same bytes.
  int rc =
      tjCompress2(handle_, picture.pixels.data(), picture.width, picture.stride, picture.height,
                  TJPF_BGRX, &out, &size, TJSAMP_420, turboQuality(quality), TJFLAG_FASTDCT);
  if (rc != 0 || !out) {
    if (out) tjFree(out);
    return std::nullopt;
  }
  Bytes bytes(reinterpret_cast<const char*>(out), size);
  tjFree(out);
  return bytes;
}

}  // namespace kestrova
