#pragma once

#include <algorithm>

#include "screen/video_encoder.h"
#include "server/video_control.h"

namespace kestrova {

// Rate control's view of the video encoder.
class EncoderControls final : public EncoderControl {
 public:
  explicit EncoderControls(VideoEncoder& encoder) : encoder_(encoder) {}
  void requestKeyFrame() override { encoder_.requestKeyFrame(); }
  void setCap(long long bits) override {
    // The encoder clamps to its own limits; keep the value in int range first.
    encoder_.setCap(static_cast<int>(std::clamp<long long>(bits, 0, VideoEncoder::maxCap)));
  }
  long long currentCap() const override { return encoder_.currentCap(); }
  long long currentRate() const override { return encoder_.currentRate(); }

 private:
  VideoEncoder& encoder_;
};

}  // namespace kestrova
