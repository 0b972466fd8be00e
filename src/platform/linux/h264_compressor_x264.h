#pragma once

#include <string>

#include "screen/h264_compressor.h"

namespace kestrova {

// How the x264 back-end trades speed for quality. The defaults are the
// measured choice for this program (bench/encoder_bench.cc): "veryfast"
// gives far better quality per bit than "superfast" on screen text for
// about 1.5 ms more per 1800 × 1012 frame, and two slice threads bring it
// back under the budget of a 60 fps stream on a 2-core machine.
struct X264Options {
  std::string preset = "veryfast";
  int threads = 2;  // slice threads (zero latency: no frame threads)
};

// H.264 through x264: zero latency (no lookahead, no frame delay), High
// profile, no B-frames, AVCC output (b_annexb = 0) with the parameter sets
// from x264_encoder_headers, average bitrate with a VBV that keeps any
// one-second window within peakFactor × the average, BT.601 limited-range
// colour description (what libyuv's ARGBToI420 produces). Odd sizes are
// encoded one column or row smaller (4:2:0 needs even sizes); the frames say
// the encoded size.
class X264CompressorFactory final : public H264CompressorFactory {
 public:
  explicit X264CompressorFactory(X264Options options = {}) : options_(std::move(options)) {}
  H264Created create(const H264Settings& settings) override;

 private:
  X264Options options_;
};

}  // namespace kestrova
