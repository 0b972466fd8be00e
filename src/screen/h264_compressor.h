#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/bytes.h"
#include "screen/picture.h"

namespace kestrova {

// What a compressor is made for. The rate settings are those of
// setBitrate: an average of `bitrate` bits per second and at most
// `peakFactor` times that within any `peakWindow` seconds.
struct H264Settings {
  int width = 0;
  int height = 0;
  int frameRate = 60;  // expected frames per second
  int bitrate = 0;     // average, bits per second
  double peakFactor = 1.5;
  double peakWindow = 1.0;             // seconds
  int maxKeyInterval = 240;            // frames
  double maxKeyIntervalSeconds = 6.0;  // seconds
};

// A planar 4:2:0 picture (BT.601 limited range, as libyuv's ARGBToI420 makes
// it). The planes are borrowed for the duration of the call.
struct I420View {
  int width = 0;
  int height = 0;
  const std::uint8_t* y = nullptr;
  const std::uint8_t* u = nullptr;
  const std::uint8_t* v = nullptr;
  int strideY = 0;
  int strideU = 0;
  int strideV = 0;
};

// One encoded access unit.
struct H264Frame {
  // NAL units, each preceded by its 4-byte big-endian length (AVCC framing).
  Bytes data;
  bool key = false;
  double time = 0;  // presentation time, seconds, as submitted
  int width = 0;
  int height = 0;
  // On key frames: the stream's parameter sets (SPS, PPS) without length
  // prefixes, in the encoder's order. Empty on other frames.
  std::vector<Bytes> parameterSets;
};

// The result of one submission. `status` 0 is success; anything else is the
// back-end's error code and `frames` is empty. A low-latency back-end returns
// exactly the submitted frame; others may return none now and several later.
struct H264Output {
  int status = 0;
  std::vector<H264Frame> frames;
};

// One running H.264 compression session of a fixed size. Called only on the capture sequence;
// output comes back from `encode` on the same sequence. Destroying it invalidates the session.
class H264Compressor {
 public:
  virtual ~H264Compressor() = default;

  // Changes the average bitrate (and the peak limit with it) of the running
  // session without a key frame. Returns the back-end's status (0 = success).
  virtual int setBitrate(int bitsPerSecond) = 0;

  // Submits one picture of the session's size. `time` is the presentation
  // time in seconds and must grow from call to call. `forceKey` asks for an
  // IDR frame.
  virtual H264Output encode(const Picture& bgra, double time, bool forceKey) = 0;
  virtual H264Output encode(const I420View& picture, double time, bool forceKey) = 0;
};

// Makes compressors. Any error is a back-end status code (non-zero) and no
// compressor.
struct H264Created {
  std::unique_ptr<H264Compressor> compressor;
  int status = 0;
};

class H264CompressorFactory {
 public:
  virtual ~H264CompressorFactory() = default;
  virtual H264Created create(const H264Settings& settings) = 0;
};

}  // namespace kestrova
