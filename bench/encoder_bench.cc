// Encoder micro-benchmark: x264 on a 1800 × 1012 terminal-like picture that
// scrolls steadily, at the encoder's target bitrate for that size. For each
// preset and thread count: BGRA→I420 + encode time per frame (p50/p95),
// key-frame sizes, the bitrate reached and the largest one-second window
// against the 1.5× ceiling; then the chosen setting through VideoEncoder.
// Prints one JSON object. Usage: encoder_bench [frames]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "libyuv/convert.h"

#include "base/sequence.h"
#include "platform/linux/h264_compressor_x264.h"
#include "screen/video_encoder.h"
#include "tests/support/moving_text.h"

namespace {

using namespace kestrova;
using Steady = std::chrono::steady_clock;

constexpr int kWidth = 1800;
constexpr int kHeight = 1012;
constexpr int kKeyEvery = 100;  // forced key frames to sample their sizes

// CPU time of the whole process (all encoder threads), which other load on
// the machine disturbs much less than wall time.
double cpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5));
  return v[i];
}

// What one setting measured. ms and cpu have an entry per picture put in, frameBytes one per frame
// that came out, so their lengths may differ. keyBytes repeats the sizes of the key frames.
struct Run {
  std::string name;
  std::vector<double> ms;
  std::vector<double> cpu;
  std::vector<std::size_t> keyBytes;
  std::vector<std::size_t> frameBytes;
};

std::string report(const Run& r, int bitrate) {
  std::size_t total = 0, worstWindow = 0;
  for (std::size_t i = 0; i < r.frameBytes.size(); ++i) {
    total += r.frameBytes[i];
    // Slides a window of 60 frames, one second at 60 frames a second, over the run. 300 frames
    // give 241 windows, starting at 0 to 240. A run shorter than 60 frames has no full window and
    // reports 0.
    if (i + 60 <= r.frameBytes.size()) {
      std::size_t w = 0;
      for (std::size_t k = i; k < i + 60; ++k) w += r.frameBytes[k];
      worstWindow = std::max(worstWindow, w);
    }
  }
  // Stream time, not the time the encoding took: 300 frames count as 5 s however fast they were
  // made.
  const double seconds = r.frameBytes.size() / 60.0;
  std::string keys;
  for (std::size_t k : r.keyBytes) {
    if (!keys.empty()) keys += ',';
    keys += std::to_string(k);
  }
  char text[640];
  // The ceiling is 1.5 times the target over one second, in bytes: a target of 8,000,000 bit/s
  // gives 1,500,000. No frames means no seconds, so the bitrate is then printed as 0 rather than
  // divided by zero.
  std::snprintf(text, sizeof text,
                "{\"setting\":\"%s\",\"frames\":%zu,\"encode_ms_p50\":%.2f,\"encode_ms_p95\":%.2f,"
                "\"cpu_ms_p50\":%.2f,"
                "\"key_frame_bytes\":[%s],\"bitrate\":%.0f,\"target\":%d,"
                "\"max_1s_window_bytes\":%zu,\"ceiling_1s_bytes\":%.0f}",
                r.name.c_str(), r.ms.size(), percentile(r.ms, 0.5), percentile(r.ms, 0.95),
                percentile(r.cpu, 0.5), keys.c_str(), seconds > 0 ? total * 8 / seconds : 0,
                bitrate, worstWindow, bitrate * 1.5 / 8);
  return text;
}

Run runCompressor(const X264Options& options, int frames, int bitrate) {
  X264CompressorFactory factory(options);
  H264Settings settings;
  settings.width = kWidth;
  settings.height = kHeight;
  settings.bitrate = bitrate;
  H264Created created = factory.create(settings);
  Run run;
  run.name = options.preset + "/threads=" + std::to_string(options.threads);
  // The run goes back with its name but no samples, so the JSON keeps an entry for this setting
  // with zeros in it.
  if (!created.compressor) {
    std::fprintf(stderr, "create failed: %d\n", created.status);
    return run;
  }
  for (int i = 0; i < frames; ++i) {
    // The picture is drawn before either clock is read, so its cost stays out of both figures.
    PicturePtr picture = test::movingText(kWidth, kHeight, i);
    const double cpuStart = cpuMs();
    const auto start = Steady::now();
    // Time stamps go up by 1/60 s from 1.0, whatever the real speed. A key frame is forced at 0,
    // 100, 200 and so on, three times in 300 frames.
    H264Output out = created.compressor->encode(*picture, 1.0 + i / 60.0, i % kKeyEvery == 0);
    const auto took = Steady::now() - start;
    run.ms.push_back(std::chrono::duration<double, std::milli>(took).count());
    run.cpu.push_back(cpuMs() - cpuStart);
    // One call may return no frame or several, so sizes are gathered per frame and not per call.
    for (const H264Frame& f : out.frames) {
      run.frameBytes.push_back(f.data.size());
      if (f.key) run.keyBytes.push_back(f.data.size());
    }
  }
  return run;
}

// Receives what VideoEncoder would send to viewers and keeps only the sizes.
class CountingOutput final : public VideoOutput {
 public:
  std::vector<std::size_t> bytes;
  std::vector<std::size_t> keyBytes;
  void setVideoConfig(const std::string&) override {}
  void broadcastVideo(Bytes packet, bool key) override {
    // Takes off the 10 bytes in front of the frame data, so these sizes compare with the bare
    // frames that runCompressor counts.
    bytes.push_back(packet.size() - 10);
    if (key) keyBytes.push_back(packet.size() - 10);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // At least 60 frames, so that a run can fill one whole window in report.
  const int frames = argc > 1 ? std::max(60, std::atoi(argv[1])) : 300;
  const int bitrate = VideoEncoder::targetBitrate(kWidth, kHeight, false);

  // libyuv's share of each frame.
  std::vector<double> convert;
  {
    PicturePtr picture = test::movingText(kWidth, kHeight, 0);
    // I420 has one luma byte per pixel and one byte of each chroma plane per 2 × 2 pixels:
    // 1,821,600 and 455,400 bytes. Both sides are even, so the halves are exact.
    std::vector<std::uint8_t> y(kWidth * kHeight), u(kWidth * kHeight / 4), v(u.size());
    for (int i = 0; i < 100; ++i) {
      const auto start = Steady::now();
      // libyuv names formats by little-endian word, so its ARGB is B, G, R, A in memory, the order
      // of these pictures.
      libyuv::ARGBToI420(picture->pixels.data(), picture->stride, y.data(), kWidth, u.data(),
                         kWidth / 2, v.data(), kWidth / 2, kWidth, kHeight);
      convert.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
    }
  }

  std::printf("{\"size\":\"%dx%d\",\"cores\":%u,\"bgra_to_i420_ms_p50\":%.2f,\"runs\":[", kWidth,
              kHeight, std::thread::hardware_concurrency(), percentile(convert, 0.5));
  const X264Options settings[] = {
      {"superfast", 1}, {"superfast", 2}, {"veryfast", 1}, {"veryfast", 2}, {"faster", 2}};
  bool first = true;
  for (const X264Options& o : settings) {
    Run run = runCompressor(o, frames, bitrate);
    std::printf("%s\n%s", first ? "" : ",", report(run, bitrate).c_str());
    // Flushed after each setting, so a long run shows its results as they come.
    std::fflush(stdout);
    first = false;
  }

  // The chosen setting through VideoEncoder, as the program runs it.
  {
    X264CompressorFactory factory;
    CountingOutput output;
    SystemClock clock;
    // Declared after the factory, output and clock it is given, and so destroyed before them.
    VideoEncoder encoder(factory, output, clock);
    for (int i = 0; i < frames; ++i) {
      // The request comes before the picture it is meant for. Picture 0 needs none, as an H.264
      // stream has to open with a key frame.
      if (i % kKeyEvery == 0 && i > 0) encoder.requestKeyFrame();
      encoder.encode(test::movingText(kWidth, kHeight, i), 1.0 + i / 60.0, false);
    }
    Run run;
    run.name = "chosen:" + X264Options{}.preset +
               "/threads=" + std::to_string(X264Options{}.threads) + " via VideoEncoder";
    // The times come from the encoder's own record. cpu stays empty here, so this entry prints a
    // cpu_ms_p50 of 0.00.
    for (Duration d : encoder.takeEncodeDurations()) {
      run.ms.push_back(std::chrono::duration<double, std::milli>(d).count());
    }
    run.frameBytes = output.bytes;
    run.keyBytes = output.keyBytes;
    std::printf(",\n%s", report(run, bitrate).c_str());
  }
  std::printf("]}\n");
  return 0;
}
