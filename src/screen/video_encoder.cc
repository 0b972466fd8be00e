/*
 * Turns pictures into H.264 packets and the JSON decoder configuration that goes with them.
 * Encoding picks a bit rate, keeps or replaces the compressor session, then passes each resulting
 * frame to the output, with a changed configuration sent ahead of its key frame. The lock covers
 * the cap, the key frame request, the applied rate, the last configuration and the timing samples.
 * The session, its size and the last timestamp are used without it, so calls to encode must not
 * overlap.
 */
#include "screen/video_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "base/base64.h"
#include "base/log.h"

namespace kestrova {

namespace h264 {

std::string codecString(const Bytes& sps) {
  // The caller must supply at least four bytes. An SPS starting 67 42 e0 1f gives avc1.42e01f;
  // without the unsigned casts, a byte such as e0 could sign-extend and print as eight digits.
  char text[16];
  std::snprintf(text, sizeof text, "avc1.%02x%02x%02x", static_cast<unsigned char>(sps[1]),
                static_cast<unsigned char>(sps[2]), static_cast<unsigned char>(sps[3]));
  return text;
}

Bytes avcCRecord(const std::vector<Bytes>& sps, const std::vector<Bytes>& pps) {
  // Seven fixed bytes: six up to and including the SPS count, and one for the PPS count. Each set
  // adds a two-byte length.
  std::size_t size = 7;
  for (const auto& s : sps) size += 2 + s.size();
  for (const auto& p : pps) size += 2 + p.size();
  Bytes out;
  out.reserve(size);
  auto put16 = [&out](std::size_t n) {
    out.push_back(static_cast<char>((n >> 8) & 0xFF));
    out.push_back(static_cast<char>(n & 0xFF));
  };
  out.push_back(0x01);
  out.push_back(sps[0][1]);
  out.push_back(sps[0][2]);
  out.push_back(sps[0][3]);
  // The low two bits hold the NAL length size minus one, so this declares four-byte lengths.
  out.push_back(static_cast<char>(0xFF));
  // The top three bits are reserved ones and the low five hold the count, so one SPS gives 0xE1.
  out.push_back(static_cast<char>(0xE0 | (sps.size() & 0x1F)));
  for (const auto& s : sps) {
    put16(s.size());
    out += s;
  }
  out.push_back(static_cast<char>(pps.size() & 0xFF));
  for (const auto& p : pps) {
    put16(p.size());
    out += p;
  }
  return out;
}

std::optional<std::string> videoConfig(const std::vector<Bytes>& parameterSets, int width,
                                       int height) {
  if (parameterSets.size() <= 1) return std::nullopt;
  std::vector<Bytes> sps;
  std::vector<Bytes> pps;
  for (const auto& set : parameterSets) {
    if (set.empty()) continue;
    if (nalType(set) == 7) sps.push_back(set);
    if (nalType(set) == 8) pps.push_back(set);
  }
  // The size check protects the reads of bytes 1 to 3 of the first SPS in codecString and
  // avcCRecord.
  if (sps.empty() || pps.empty() || sps[0].size() < 4) return std::nullopt;
  std::string text = "{\"t\":\"vcfg\",\"codec\":\"";
  text += codecString(sps[0]);
  text += "\",\"w\":";
  text += std::to_string(width);
  text += ",\"h\":";
  text += std::to_string(height);
  text += ",\"desc\":\"";
  text += base64(avcCRecord(sps, pps));
  text += "\"}";
  return text;
}

Bytes videoPacket(const Bytes& accessUnit, bool key, std::uint64_t micros) {
  Bytes packet;
  packet.reserve(accessUnit.size() + 10);
  packet.push_back(0x01);
  packet.push_back(key ? 0x01 : 0x00);
  // Big-endian time completes the ten-byte header: 1,000,000 microseconds ends in 0f 42 40.
  for (int shift = 56; shift >= 0; shift -= 8) {
    packet.push_back(static_cast<char>((micros >> shift) & 0xFF));
  }
  packet += accessUnit;
  return packet;
}

std::string base64(const Bytes& bytes) { return base64Encode(bytes); }

}  // namespace h264

VideoEncoder::VideoEncoder(H264CompressorFactory& factory, VideoOutput& output, const Clock& clock)
    : factory_(factory), output_(output), clock_(clock) {}

int VideoEncoder::targetBitrate(int width, int height, bool sharp) {
  // Computed in double, so large sizes cannot overflow int. 1280 by 720 gives 2,949,120 when sharp
  // and 2,211,840 otherwise, before clamping.
  const double target = static_cast<double>(width) * height * (sharp ? 3.2 : 2.4);
  return static_cast<int>(std::clamp(target, double{minTarget}, double{maxTarget}));
}

void VideoEncoder::encode(const PicturePtr& picture, double mediaTime, bool sharp) {
  if (!picture) return;
  const int w = picture->width;
  const int h = picture->height;
  const int target = targetBitrate(w, h, sharp);
  int rate;
  {
    std::lock_guard guard(lock_);
    rate = std::min(cap_, target);
  }

  bool fresh = false;
  if (session_ && width_ == w && height_ == h) {
    if (rate != bitrate_) {
      // A failed change keeps the old rate; the next frame tries again.
      if (session_->setBitrate(rate) == 0) bitrate_ = rate;
    }
  } else {
    session_.reset();
    H264Settings settings;
    settings.width = w;
    settings.height = h;
    settings.frameRate = expectedFrameRate;
    settings.bitrate = rate;
    settings.maxKeyInterval = keyFrameInterval;
    settings.maxKeyIntervalSeconds = keyFrameSeconds;
    H264Created created = factory_.create(settings);
    if (!created.compressor) {
      logSystem("Kestrova video encoder failed: " + std::to_string(created.status));
    }
    session_ = std::move(created.compressor);
    width_ = w;
    height_ = h;
    bitrate_ = rate;
    fresh = true;
  }
  // After a failed creation the next picture tries again, and a pending key frame request stays
  // set because it is cleared only below.
  if (!session_) return;

  bool k;
  {
    std::lock_guard guard(lock_);
    appliedRate_ = rate;
    k = forceKey_;
    forceKey_ = false;
  }

  double time = mediaTime;
  // Keeps timestamps strictly increasing even when a picture is sent again: a second 5.000 becomes
  // 5.001.
  if (lastTime_ && time <= *lastTime_) time = *lastTime_ + 0.001;
  lastTime_ = time;

  const MonoTime started = clock_.monoNow();
  H264Output out = session_->encode(*picture, time, fresh || k);
  const Duration took = clock_.monoNow() - started;
  {
    std::lock_guard guard(lock_);
    // Dropping the oldest half when full keeps the list bounded if nobody collects the samples.
    if (encodeDurations_.size() >= maxEncodeSamples) {
      encodeDurations_.erase(encodeDurations_.begin(),
                             encodeDurations_.begin() + maxEncodeSamples / 2);
    }
    encodeDurations_.push_back(took);
  }

  // A non-zero status loses the frame; the client asks for a key frame.
  if (out.status != 0) return;
  for (H264Frame& frame : out.frames) handleFrame(frame);
}

void VideoEncoder::handleFrame(H264Frame& frame) {
  if (frame.key) {
    if (auto text = h264::videoConfig(frame.parameterSets, frame.width, frame.height)) {
      bool changed = false;
      {
        std::lock_guard guard(lock_);
        if (*text != lastConfig_) {
          lastConfig_ = *text;
          changed = true;
        }
      }
      // Called after the lock is released, so the output's work does not hold up setCap or
      // requestKeyFrame.
      if (changed) output_.setVideoConfig(*text);
    }
  }
  if (frame.data.empty()) return;
  double micros = frame.time * 1'000'000.0;
  // The negated test also catches NaN; converting that or a negative value to an unsigned integer
  // would be undefined.
  if (!(micros > 0)) micros = 0;
  const auto stamp = static_cast<std::uint64_t>(micros);
  output_.broadcastVideo(h264::videoPacket(frame.data, frame.key, stamp), frame.key);
}

void VideoEncoder::requestKeyFrame() {
  std::lock_guard guard(lock_);
  forceKey_ = true;
}

void VideoEncoder::setCap(int bitsPerSecond) {
  std::lock_guard guard(lock_);
  // Takes effect at the next encode, which uses the smaller of this cap and the size-based target.
  cap_ = std::clamp(bitsPerSecond, minCap, maxCap);
}

int VideoEncoder::currentCap() const {
  std::lock_guard guard(lock_);
  return cap_;
}

int VideoEncoder::currentRate() const {
  std::lock_guard guard(lock_);
  return appliedRate_;
}

std::vector<Duration> VideoEncoder::takeEncodeDurations() {
  std::lock_guard guard(lock_);
  return std::exchange(encodeDurations_, {});
}

}  // namespace kestrova
