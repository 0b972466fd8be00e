// The real x264 back-end under VideoEncoder: what a browser's decoder will
// be handed. (No H.264 decoder is installed here, so the stream is checked
// structurally, not decoded.)
#include "platform/linux/h264_compressor_x264.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/sequence.h"
#include "screen/video_encoder.h"
#include "tests/support/fake_clock.h"
#include "tests/support/moving_text.h"

namespace kestrova {
namespace {

// Keeps the decoder settings and the packets in the order sent. The tests take packet i as the one
// made from frame i, which holds while one packet comes out for each frame put in.
class RecordingOutput final : public VideoOutput {
 public:
  std::vector<std::string> configs;
  std::vector<std::pair<Bytes, bool>> packets;
  void setVideoConfig(const std::string& vcfg) override { configs.push_back(vcfg); }
  void broadcastVideo(Bytes packet, bool key) override { packets.emplace_back(packet, key); }
};

// The NAL units of an AVCC access unit; none when the lengths do not add up.
std::optional<std::vector<Bytes>> splitAvcc(const Bytes& au) {
  std::vector<Bytes> nals;
  std::size_t at = 0;
  while (at < au.size()) {
    if (au.size() - at < 4) return std::nullopt;
    std::size_t n = 0;
    // The length is big-endian: 00 00 01 2C is 300. Without the cast a byte above 0x7F could turn
    // negative and spoil the sum.
    for (int i = 0; i < 4; ++i) n = (n << 8) | static_cast<unsigned char>(au[at + i]);
    at += 4;
    // Comparing n with what is left avoids at + n, which could wrap for a huge length.
    if (n == 0 || n > au.size() - at) return std::nullopt;
    nals.push_back(au.substr(at, n));
    at += n;
  }
  return nals;
}

// Gathers six bits a character and takes out a byte as soon as eight are there: AWQ= gives the
// bytes 01 64, and the two bits left over are dropped.
std::optional<Bytes> decodeBase64(const std::string& text) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  Bytes out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    auto pos = alphabet.find(c);
    if (pos == std::string::npos) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

// Searches the text for the quoted name and a colon instead of parsing, so the first match wins,
// and it expects no space after the colon and no escaped quote in a value. Strings lose their
// quotes, numbers come back as text, and a missing name gives an empty string.
std::string member(const std::string& json, const std::string& name) {
  const std::string key = "\"" + name + "\":";
  auto at = json.find(key);
  if (at == std::string::npos) return {};
  at += key.size();
  if (json[at] == '"') {
    auto end = json.find('"', at + 1);
    return json.substr(at + 1, end - at - 1);
  }
  auto end = json.find_first_of(",}", at);
  return json.substr(at, end - at);
}

TEST(X264Encoder, RealFramesMakeADecodableLookingStream) {
  test::FakeClock clock;
  X264CompressorFactory factory;
  RecordingOutput output;
  VideoEncoder encoder(factory, output, clock);
  for (int i = 0; i < 8; ++i) encoder.encode(test::movingText(641, 361, i), 1.0 + i / 60.0, false);

  ASSERT_EQ(output.configs.size(), 1u);
  ASSERT_EQ(output.packets.size(), 8u);
  const std::string& vcfg = output.configs[0];
  EXPECT_EQ(vcfg.rfind("{\"t\":\"vcfg\",\"codec\":\"avc1.", 0), 0u) << vcfg;
  EXPECT_EQ(member(vcfg, "w"), "640");  // odd sizes lose their last column and row
  EXPECT_EQ(member(vcfg, "h"), "360");

  // avcC: version 1, 4-byte lengths, one SPS and one PPS, and the SPS bytes
  // 1..3 are the codec string's.
  auto record = decodeBase64(member(vcfg, "desc"));
  ASSERT_TRUE(record);
  // Eleven bytes are six of header, two of SPS length, one PPS count and two of PPS length; the
  // fixed offsets below depend on them.
  ASSERT_GE(record->size(), 11u);
  EXPECT_EQ(static_cast<unsigned char>((*record)[0]), 1);
  // Six reserved one bits, then 3, the length size minus one.
  EXPECT_EQ(static_cast<unsigned char>((*record)[4]), 0xFF);
  // Three reserved one bits, then an SPS count of 1.
  EXPECT_EQ(static_cast<unsigned char>((*record)[5]), 0xE1);
  const std::size_t spsLength =
      (static_cast<unsigned char>((*record)[6]) << 8) | static_cast<unsigned char>((*record)[7]);
  const Bytes sps = record->substr(8, spsLength);
  ASSERT_GE(sps.size(), 4u);
  EXPECT_EQ(h264::nalType(sps), 7);
  EXPECT_EQ(static_cast<unsigned char>(sps[1]), 100);  // High profile
  EXPECT_EQ(member(vcfg, "codec"), h264::codecString(sps));
  EXPECT_EQ(record->substr(1, 3), sps.substr(1, 3));
  EXPECT_EQ(static_cast<unsigned char>((*record)[8 + spsLength]), 1);  // one PPS
  // The PPS starts three bytes on, after its count and two length bytes.
  EXPECT_EQ(h264::nalType(record->substr(8 + spsLength + 3)), 8);

  for (std::size_t i = 0; i < output.packets.size(); ++i) {
    const auto& [packet, key] = output.packets[i];
    SCOPED_TRACE(i);
    ASSERT_GT(packet.size(), 10u);
    EXPECT_EQ(packet[0], '\x01');
    EXPECT_EQ(packet[1], key ? '\x01' : '\x00');
    EXPECT_EQ(key, i == 0);
    // The NAL units follow a ten-byte header, of which the first two bytes are checked above.
    auto nals = splitAvcc(packet.substr(10));
    ASSERT_TRUE(nals) << "NAL units must be 4-byte length-prefixed";
    bool idr = false, slice = false;
    for (const Bytes& nal : *nals) {
      EXPECT_NE(h264::nalType(nal), 7) << "parameter sets travel in vcfg only";
      // Type 5 is a slice of an IDR picture and 1 a slice of another; further types, such as SEI,
      // may stand beside them.
      idr |= h264::nalType(nal) == 5;
      slice |= h264::nalType(nal) == 1;
    }
    EXPECT_EQ(idr, i == 0);
    EXPECT_EQ(slice, i != 0);
  }
}

TEST(X264Encoder, KeyFramesOnRequestAndRateChangesWithoutOne) {
  test::FakeClock clock;
  X264CompressorFactory factory;
  RecordingOutput output;
  VideoEncoder encoder(factory, output, clock);
  encoder.encode(test::movingText(640, 360, 0), 1.0, false);
  encoder.encode(test::movingText(640, 360, 1), 1.02, false);
  // A new rate must reach the running encoder without a key frame: the third flag below is false.
  encoder.setCap(900'000);
  encoder.encode(test::movingText(640, 360, 2), 1.04, false);
  encoder.requestKeyFrame();
  encoder.encode(test::movingText(640, 360, 3), 1.06, false);
  std::vector<bool> keys;
  for (const auto& p : output.packets) keys.push_back(p.second);
  EXPECT_EQ(keys, (std::vector<bool>{true, false, false, true}));
  EXPECT_EQ(encoder.currentRate(), 900'000);
  EXPECT_EQ(output.configs.size(), 1u);  // the same parameter sets
}

TEST(X264Encoder, KeyFrameAfterSixSeconds) {
  test::FakeClock clock;
  X264CompressorFactory factory;
  RecordingOutput output;
  VideoEncoder encoder(factory, output, clock);
  // The six seconds count from the last key frame's picture time: 6.9 − 1.0 falls short, 7.0 − 1.0
  // is enough, and 7.1 counts from 7.0. The fake clock stands still throughout.
  const double times[] = {1.0, 2.0, 6.9, 7.0, 7.1};
  for (int i = 0; i < 5; ++i) encoder.encode(test::movingText(320, 240, i), times[i], false);
  std::vector<bool> keys;
  for (const auto& p : output.packets) keys.push_back(p.second);
  EXPECT_EQ(keys, (std::vector<bool>{true, false, false, true, false}));
}

TEST(X264Encoder, AnyOneSecondWindowStaysUnderOneAndAHalfTimesTheRate) {
  test::FakeClock clock;
  X264CompressorFactory factory;
  RecordingOutput output;
  VideoEncoder encoder(factory, output, clock);
  encoder.setCap(1'500'000);
  const int frames = 150;
  for (int i = 0; i < frames; ++i) {
    encoder.encode(test::movingText(960, 540, i, 1), 1.0 + i / 60.0, false);
  }
  ASSERT_EQ(output.packets.size(), static_cast<std::size_t>(frames));
  const double limitBytes = 1'500'000 * 1.5 / 8;
  std::size_t total = 0;
  // The window slides one frame at a time, so a burst across two whole seconds is caught as well.
  // The limit is 1,500,000 × 1.5 / 8 = 281,250 bytes, and the 10 taken off each packet is its
  // header.
  for (int start = 0; start + 60 <= frames; ++start) {
    std::size_t bytes = 0;
    for (int i = start; i < start + 60; ++i) bytes += output.packets[i].first.size() - 10;
    EXPECT_LE(bytes, limitBytes) << "window from frame " << start;
  }
  // 150 frames are 2.5 seconds, so the average must pass 750,000 bits per second; an encoder that
  // kept under the limit by starving the picture would fail here.
  for (const auto& p : output.packets) total += p.first.size() - 10;
  // The average is the rate's neighbourhood, not far below it.
  EXPECT_GT(total * 8.0 / (frames / 60.0), 1'500'000 * 0.5);
}

}  // namespace
}  // namespace kestrova
