#include "platform/linux/h264_compressor_x264.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include <x264.h>  // after <cstdint>: it needs the fixed-width types

#include "libyuv/convert.h"

namespace kestrova {

namespace {

// Status codes of this back-end (x264 itself says only "failed").
constexpr int kBadSettings = -1;
constexpr int kBadPreset = -2;
constexpr int kBadProfile = -3;
constexpr int kOpenFailed = -4;
constexpr int kHeadersFailed = -5;
constexpr int kWrongSize = -6;
constexpr int kEncodeFailed = -7;
constexpr int kReconfigFailed = -8;

// The VBV bounds the bits of any window of T seconds by
// buffer + maxrate × T. The stream may carry peakFactor × average within
// peakWindow seconds; a fifth of the allowance above the average goes to the
// steady rate and the rest to the buffer, which is what a key frame or a
// burst of scrolling draws on.
struct Vbv {
  int maxKbps;
  int bufferKbit;
};

Vbv vbvFor(int bitrate, double peakFactor, double peakWindow) {
  const double extra = std::max(peakFactor - 1.0, 0.05);
  const double maxRate = bitrate * (1.0 + extra * 0.2);
  const double buffer = bitrate * peakWindow * (peakFactor - (1.0 + extra * 0.2));
  return {std::max(1, static_cast<int>(maxRate / 1000)),
          std::max(1, static_cast<int>(buffer / 1000))};
}

class X264Compressor final : public H264Compressor {
 public:
  X264Compressor(x264_t* encoder, const x264_param_t& param, const H264Settings& settings,
                 std::vector<Bytes> parameterSets)
      : encoder_(encoder),
        param_(param),
        settings_(settings),
        width_(param.i_width),
        height_(param.i_height),
        parameterSets_(std::move(parameterSets)) {
    const int chromaW = (width_ + 1) / 2;
    const int chromaH = (height_ + 1) / 2;
    y_.resize(static_cast<std::size_t>(width_) * height_);
    u_.resize(static_cast<std::size_t>(chromaW) * chromaH);
    v_.resize(static_cast<std::size_t>(chromaW) * chromaH);
  }

  ~X264Compressor() override { x264_encoder_close(encoder_); }

  int setBitrate(int bitsPerSecond) override {
    const Vbv vbv = vbvFor(bitsPerSecond, settings_.peakFactor, settings_.peakWindow);
    param_.rc.i_bitrate = std::max(1, bitsPerSecond / 1000);
    param_.rc.i_vbv_max_bitrate = vbv.maxKbps;
    param_.rc.i_vbv_buffer_size = vbv.bufferKbit;
    return x264_encoder_reconfig(encoder_, &param_) < 0 ? kReconfigFailed : 0;
  }

  H264Output encode(const Picture& bgra, double time, bool forceKey) override {
    if (bgra.width < width_ || bgra.height < height_) return {kWrongSize, {}};
    const int chromaW = (width_ + 1) / 2;
    libyuv::ARGBToI420(bgra.pixels.data(), bgra.stride, y_.data(), width_, u_.data(), chromaW,
                       v_.data(), chromaW, width_, height_);
    I420View view{width_, height_, y_.data(), u_.data(), v_.data(), width_, chromaW, chromaW};
    return encode(view, time, forceKey);
  }

  H264Output encode(const I420View& picture, double time, bool forceKey) override {
    if (picture.width < width_ || picture.height < height_) return {kWrongSize, {}};
    x264_picture_t in;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_I420;
    in.img.i_plane = 3;
    in.img.plane[0] = const_cast<std::uint8_t*>(picture.y);
    in.img.plane[1] = const_cast<std::uint8_t*>(picture.u);
    in.img.plane[2] = const_cast<std::uint8_t*>(picture.v);
    in.img.i_stride[0] = picture.strideY;
    in.img.i_stride[1] = picture.strideU;
    in.img.i_stride[2] = picture.strideV;
    // Time stamps in microseconds, handed back with the frame.
    in.i_pts = static_cast<std::int64_t>(std::llround(time * 1'000'000.0));
    if (lastPts_ && in.i_pts <= *lastPts_) in.i_pts = *lastPts_ + 1;
    lastPts_ = in.i_pts;
    // The key-frame interval in seconds; x264 counts only frames.
    const bool due = !lastKeyTime_ || time - *lastKeyTime_ >= settings_.maxKeyIntervalSeconds;
    in.i_type = (forceKey || due) ? X264_TYPE_IDR : X264_TYPE_AUTO;

    x264_nal_t* nals = nullptr;
    int count = 0;
    x264_picture_t out;
    const int size = x264_encoder_encode(encoder_, &nals, &count, &in, &out);
    if (size < 0) return {kEncodeFailed, {}};
    H264Output result;
    if (size == 0 || count == 0) return result;  // nothing yet (never with zero latency)

    H264Frame frame;
    // With b_annexb = 0 every NAL's payload starts with its 4-byte length,
    // and the payloads of one call are contiguous.
    frame.data.assign(reinterpret_cast<const char*>(nals[0].p_payload),
                      static_cast<std::size_t>(size));
    frame.key = out.b_keyframe != 0;
    frame.time = static_cast<double>(out.i_pts) / 1'000'000.0;
    frame.width = width_;
    frame.height = height_;
    if (frame.key) {
      frame.parameterSets = parameterSets_;
      lastKeyTime_ = frame.time;
    }
    result.frames.push_back(std::move(frame));
    return result;
  }

 private:
  x264_t* encoder_;
  x264_param_t param_;
  H264Settings settings_;
  int width_;
  int height_;
  std::vector<Bytes> parameterSets_;
  std::vector<std::uint8_t> y_, u_, v_;
  std::optional<std::int64_t> lastPts_;
  std::optional<double> lastKeyTime_;
};

}  // namespace

H264Created X264CompressorFactory::create(const H264Settings& settings) {
  // 4:2:0 needs even sizes: drop the odd last column or row.
  const int width = settings.width & ~1;
  const int height = settings.height & ~1;
  if (width < 16 || height < 16 || settings.bitrate <= 0) return {nullptr, kBadSettings};

  x264_param_t param;
  if (x264_param_default_preset(&param, options_.preset.c_str(), "zerolatency") < 0) {
    return {nullptr, kBadPreset};
  }
  param.i_log_level = X264_LOG_NONE;
  param.i_csp = X264_CSP_I420;
  param.i_width = width;
  param.i_height = height;
  param.i_threads = std::max(1, options_.threads);
  param.b_sliced_threads = 1;
  param.i_fps_num = static_cast<std::uint32_t>(std::max(1, settings.frameRate));
  param.i_fps_den = 1;
  // Constant-frame-rate rate control: variable-rate input would make x264
  // hold every frame back until the next one arrives to learn its duration.
  // Pictures come only when the screen changed, so fewer frames mean fewer
  // bits, never more than the ceiling.
  param.b_vfr_input = 0;
  param.i_bframe = 0;
  param.i_keyint_max = std::max(1, settings.maxKeyInterval);
  param.b_annexb = 0;
  param.b_repeat_headers = 0;
  param.b_aud = 0;

  // BT.601 limited range (libyuv's ARGBToI420); without it browsers assume
  // BT.709 and colours shift.
  param.vui.b_fullrange = 0;
  param.vui.i_colorprim = 6;  // smpte170m
  param.vui.i_transfer = 6;   // smpte170m
  param.vui.i_colmatrix = 6;  // smpte170m (the BT.601 matrix, as bt470bg)

  const Vbv vbv = vbvFor(settings.bitrate, settings.peakFactor, settings.peakWindow);
  param.rc.i_rc_method = X264_RC_ABR;
  param.rc.i_bitrate = std::max(1, settings.bitrate / 1000);
  param.rc.i_vbv_max_bitrate = vbv.maxKbps;
  param.rc.i_vbv_buffer_size = vbv.bufferKbit;

  if (x264_param_apply_profile(&param, "high") < 0) return {nullptr, kBadProfile};

  x264_t* encoder = x264_encoder_open(&param);
  if (!encoder) return {nullptr, kOpenFailed};

  x264_nal_t* nals = nullptr;
  int count = 0;
  if (x264_encoder_headers(encoder, &nals, &count) < 0) {
    x264_encoder_close(encoder);
    return {nullptr, kHeadersFailed};
  }
  std::vector<Bytes> sets;
  for (int i = 0; i < count; ++i) {
    if (nals[i].i_type != NAL_SPS && nals[i].i_type != NAL_PPS) continue;
    if (nals[i].i_payload <= 4) continue;
    sets.emplace_back(reinterpret_cast<const char*>(nals[i].p_payload) + 4,
                      static_cast<std::size_t>(nals[i].i_payload - 4));
  }
  // The encoder's own copy of the parameters: reconfig starts from it.
  x264_param_t actual;
  x264_encoder_parameters(encoder, &actual);
  return {std::make_unique<X264Compressor>(encoder, actual, settings, std::move(sets)), 0};
}

}  // namespace kestrova
