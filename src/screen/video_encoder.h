#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/sequence.h"
#include "screen/h264_compressor.h"
#include "screen/video_sink.h"

namespace kestrova {

// Turns captured pictures into H.264 video packets for the hub and
// tells it the stream description (`vcfg`) when that changes.
//
// `encode` runs only on the capture sequence. The compressor returns its
// output from `encode` (x264 in zero-latency mode has no delay), so the
// output handling, and the calls into `output`, run on the
// capture sequence too, after the compressor returned and outside `lock_`.
// `requestKeyFrame`, `setCap`, `currentCap` and `currentRate` may be called
// from any thread; each takes the lock for one read or write.
//
// `factory`, `output` and `clock` must outlive the encoder.
class VideoEncoder final : public VideoSink {
 public:
  static constexpr int minCap = 800'000;
  static constexpr int maxCap = 14'000'000;
  static constexpr int minTarget = 1'500'000;
  static constexpr int maxTarget = 14'000'000;
  static constexpr int keyFrameInterval = 240;    // frames
  static constexpr double keyFrameSeconds = 6.0;  // seconds
  static constexpr int expectedFrameRate = 60;
  static constexpr std::size_t maxEncodeSamples = 4096;

  VideoEncoder(H264CompressorFactory& factory, VideoOutput& output, const Clock& clock);

  // VideoSink. `mediaTime` is in seconds.
  void encode(const PicturePtr& picture, double mediaTime, bool sharp) override;

  void requestKeyFrame();
  void setCap(int bitsPerSecond);
  int currentCap() const;
  int currentRate() const;

  // The bitrate for a picture of this size: w × h × 2.4 (3.2
  // when sharp) within [1.5, 14] Mbit/s, truncated.
  static int targetBitrate(int width, int height, bool sharp);

  // How long each compressor call took (most recent `maxEncodeSamples`),
  // handed over and forgotten. For the statistics and the benchmarks.
  std::vector<Duration> takeEncodeDurations();

 private:
  void handleFrame(H264Frame& frame);

  H264CompressorFactory& factory_;
  VideoOutput& output_;
  const Clock& clock_;

  // Capture sequence only.
  std::unique_ptr<H264Compressor> session_;
  int width_ = 0;
  int height_ = 0;
  int bitrate_ = 0;
  std::optional<double> lastTime_;

  mutable std::mutex lock_;
  bool forceKey_ = true;
  std::string lastConfig_;
  int cap_ = 6'000'000;
  int appliedRate_ = 6'000'000;
  std::vector<Duration> encodeDurations_;
};

// The pieces of the stream description, exposed for tests and tools.
namespace h264 {

// NAL unit type of a parameter set or NAL unit (low five bits of byte 0).
inline int nalType(const Bytes& nal) {
  return nal.empty() ? -1 : (static_cast<unsigned char>(nal[0]) & 0x1F);
}
// "avc1.%02x%02x%02x" from bytes 1..3 of `sps` (at least 4 bytes).
std::string codecString(const Bytes& sps);
// The AVC decoder configuration record (ISO/IEC 14496-15) for these sets;
// `sps` non-empty with a first set of at least 4 bytes.
Bytes avcCRecord(const std::vector<Bytes>& sps, const std::vector<Bytes>& pps);
// The `vcfg` text, or none when the sets do not make a description.
std::optional<std::string> videoConfig(const std::vector<Bytes>& parameterSets, int width,
                                       int height);
// The binary video packet: kind 1, key flag, microseconds big-endian, data.
Bytes videoPacket(const Bytes& accessUnit, bool key, std::uint64_t micros);
// Standard base64, as `vcfg` carries the decoder configuration.
std::string base64(const Bytes& bytes);

}  // namespace h264

}  // namespace kestrova
