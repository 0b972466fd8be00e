/*
 * Feeds pictures to a VideoEncoder backed by a fake H.264 compressor and checks the settings it
 * asks for and the packets and configuration messages it sends out. The first picture, or one of a
 * new size, opens a session and forces a key frame; later pictures reuse that session and change
 * only its bitrate. A configuration message is sent when the stream description changes, and each
 * packet carries a key flag and a time stamp ahead of the frame data. Failures are set on the
 * factory between calls to see what is lost and what recovers.
 */
#include "screen/video_encoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/sequence.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_h264_compressor.h"
#include "tests/support/recording_log.h"

namespace kestrova {
namespace {

// Configurations and packets go into separate lists, so a test can count each but cannot see their
// relative order.
class RecordingOutput final : public VideoOutput {
 public:
  struct Packet {
    Bytes bytes;
    bool key;
  };
  std::vector<std::string> configs;
  std::vector<Packet> packets;

  void setVideoConfig(const std::string& vcfg) override { configs.push_back(vcfg); }
  void broadcastVideo(Bytes packet, bool key) override {
    packets.push_back({std::move(packet), key});
  }
};

PicturePtr picture(int w, int h) {
  auto p = std::make_shared<Picture>();
  p->width = w;
  p->height = h;
  p->stride = w * 4;  // pixels left empty: the fake never reads them
  return p;
}

// Reads the eight stamp bytes that follow the two leading bytes, highest byte first. The packet
// must hold at least ten bytes. The cast matters where char is signed: a byte such as 0x80 would
// otherwise be sign-extended and overwrite the higher bits.
std::uint64_t stampOf(const Bytes& packet) {
  std::uint64_t v = 0;
  for (int i = 2; i < 10; ++i) v = (v << 8) | static_cast<unsigned char>(packet[i]);
  return v;
}

class VideoEncoderTest : public ::testing::Test {
 protected:
  test::FakeClock clock;
  test::FakeH264Factory factory;
  RecordingOutput output;
  VideoEncoder encoder{factory, output, clock};
};

TEST_F(VideoEncoderTest, FirstFrameIsKeyAndSendsVcfg) {
  encoder.encode(picture(1800, 1012), 1.0, false);

  ASSERT_EQ(factory.record.created.size(), 1u);
  const H264Settings& s = factory.record.created[0];
  EXPECT_EQ(s.width, 1800);
  EXPECT_EQ(s.height, 1012);
  // 1800 × 1012 is 1,821,600 pixels, and 2.4 bits for each gives 4,371,840, which is below the
  // starting cap of 6,000,000.
  EXPECT_EQ(s.bitrate, 4'371'840);
  EXPECT_EQ(s.frameRate, 60);
  EXPECT_EQ(s.maxKeyInterval, 240);
  EXPECT_DOUBLE_EQ(s.maxKeyIntervalSeconds, 6.0);
  EXPECT_DOUBLE_EQ(s.peakFactor, 1.5);
  EXPECT_DOUBLE_EQ(s.peakWindow, 1.0);
  ASSERT_EQ(factory.record.encodes.size(), 1u);
  EXPECT_TRUE(factory.record.encodes[0].forceKey);

  ASSERT_EQ(output.configs.size(), 1u);
  EXPECT_EQ(output.configs[0],
            "{\"t\":\"vcfg\",\"codec\":\"avc1.64002a\",\"w\":1800,\"h\":1012,"
            "\"desc\":\"AWQAKv/hAAdnZAAqrCtAAQAEaO48gA==\"}");
  ASSERT_EQ(output.packets.size(), 1u);
  EXPECT_TRUE(output.packets[0].key);
  // One second is 1,000,000 microseconds, or 0x0f4240, in the last three header bytes. The
  // explicit length keeps the zero bytes, which would otherwise end the string. The text is a
  // separate literal because its leading f is a hex digit and would be read as part of the \x40
  // escape.
  const Bytes expected = Bytes("\x01\x01\x00\x00\x00\x00\x00\x0f\x42\x40", 10) + "frame 0";
  EXPECT_EQ(output.packets[0].bytes, expected);
}

// A key frame request is used up by the next picture: the fourth frame is key and the fifth is
// not. It works within the open session, so only one is ever created.
TEST_F(VideoEncoderTest, LaterFramesAreNotKeyUntilRequested) {
  for (int i = 0; i < 3; ++i) encoder.encode(picture(640, 360), 1.0 + i / 60.0, false);
  encoder.requestKeyFrame();
  encoder.encode(picture(640, 360), 2.0, false);
  encoder.encode(picture(640, 360), 2.1, false);

  std::vector<bool> keys;
  for (const auto& p : output.packets) keys.push_back(p.key);
  EXPECT_EQ(keys, (std::vector<bool>{true, false, false, true, false}));
  for (const auto& p : output.packets) {
    EXPECT_EQ(p.bytes[0], '\x01');
    EXPECT_EQ(p.bytes[1], p.key ? '\x01' : '\x00');
  }
  EXPECT_EQ(factory.record.created.size(), 1u);
}

TEST_F(VideoEncoderTest, BitrateFollowsAreaAndCap) {
  struct Row {
    int w, h;
    bool sharp;
    int cap;
    int rate;
  };
  // Sharp pictures get 3.2 bits per pixel instead of 2.4, so 1800 × 1012 asks for 5,829,120. A
  // small picture is raised to 1,500,000: 100 × 100 would give only 24,000. The cap is applied
  // after that floor, which is why a cap of 800,000 still wins in the last row.
  const Row rows[] = {
      {1800, 1012, false, 6'000'000, 4'371'840},  {1800, 1012, false, 3'000'000, 3'000'000},
      {2880, 1870, true, 14'000'000, 14'000'000},  // asks 17,233,920
      {2880, 1870, true, 6'000'000, 6'000'000},   {1800, 1012, true, 14'000'000, 5'829'120},
      {100, 100, false, 6'000'000, 1'500'000},    {100, 100, false, 800'000, 800'000},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h) + (r.sharp ? " sharp" : "") +
                 " cap " + std::to_string(r.cap));
    // A new encoder for each row makes the rate show up in the settings of a created session,
    // rather than as a change to an open one.
    test::FakeH264Factory f;
    RecordingOutput o;
    VideoEncoder e(f, o, clock);
    e.setCap(r.cap);
    e.encode(picture(r.w, r.h), 1.0, r.sharp);
    ASSERT_EQ(f.record.created.size(), 1u);
    EXPECT_EQ(f.record.created[0].bitrate, r.rate);
    EXPECT_EQ(e.currentRate(), r.rate);
    EXPECT_EQ(e.currentCap(), r.cap);
  }
  // Without an encoder there is no cap setting, yet the result still stops at 14,000,000.
  EXPECT_EQ(VideoEncoder::targetBitrate(2880, 1870, true), 14'000'000);
  EXPECT_EQ(VideoEncoder::targetBitrate(1800, 1012, false), 4'371'840);
}

TEST_F(VideoEncoderTest, ChangedRateIsAppliedWithoutKeyFrameOrNewSession) {
  encoder.encode(picture(1800, 1012), 1.0, false);
  encoder.setCap(3'000'000);
  encoder.encode(picture(1800, 1012), 1.1, false);
  encoder.encode(picture(1800, 1012), 1.2, false);  // same rate: not applied again
  encoder.encode(picture(1800, 1012), 1.3, true);   // sharp: 5,829,120 > cap

  EXPECT_EQ(factory.record.created.size(), 1u);
  // Three pictures follow the lower cap but only one change is recorded. The sharp one asks for
  // more and is cut back to 3,000,000, the rate already in use.
  EXPECT_EQ(factory.record.bitrates, (std::vector<std::pair<int, int>>{{0, 3'000'000}}));
  EXPECT_EQ(encoder.currentRate(), 3'000'000);
  encoder.setCap(14'000'000);
  encoder.encode(picture(1800, 1012), 1.4, true);
  EXPECT_EQ(factory.record.bitrates.back(), (std::pair<int, int>{0, 5'829'120}));
  for (std::size_t i = 1; i < factory.record.encodes.size(); ++i) {
    EXPECT_FALSE(factory.record.encodes[i].forceKey) << i;
  }
}

// Caps are held between 800,000 and 14,000,000, both ends included, and negative input ends up at
// the lower end. Before any picture is encoded, the current rate equals the default cap.
TEST_F(VideoEncoderTest, SetCapClamps) {
  EXPECT_EQ(encoder.currentCap(), 6'000'000);
  EXPECT_EQ(encoder.currentRate(), 6'000'000);
  const std::pair<int, int> rows[] = {
      {100, 800'000},     {20'000'000, 14'000'000}, {5'000'000, 5'000'000},
      {800'000, 800'000}, {14'000'000, 14'000'000}, {-5, 800'000},
  };
  for (auto [in, stored] : rows) {
    encoder.setCap(in);
    EXPECT_EQ(encoder.currentCap(), stored) << in;
  }
}

// Times given to the compressor must keep rising. A time that is not later than the last one used
// becomes that one plus 0.001, so 2.0 turns into 2.001 and the older 1.5 into 2.002. A later time,
// such as 3.0, passes unchanged.
TEST_F(VideoEncoderTest, ResentTimeStampsGrowByOneMillisecond) {
  encoder.encode(picture(640, 360), 2.0, false);
  encoder.encode(picture(640, 360), 2.0, false);  // resendLast of the same picture
  encoder.encode(picture(640, 360), 1.5, false);  // older still
  encoder.encode(picture(640, 360), 3.0, false);

  const auto& e = factory.record.encodes;
  ASSERT_EQ(e.size(), 4u);
  EXPECT_DOUBLE_EQ(e[0].time, 2.0);
  EXPECT_DOUBLE_EQ(e[1].time, 2.001);
  EXPECT_DOUBLE_EQ(e[2].time, 2.002);
  EXPECT_DOUBLE_EQ(e[3].time, 3.0);
  ASSERT_EQ(output.packets.size(), 4u);
  EXPECT_EQ(stampOf(output.packets[0].bytes), 2'000'000u);
  // Seconds × 1,000,000, truncated.
  EXPECT_EQ(stampOf(output.packets[1].bytes), static_cast<std::uint64_t>(2.001 * 1e6));
  EXPECT_EQ(stampOf(output.packets[3].bytes), 3'000'000u);
}

// The stamp is unsigned, and converting a negative double to an unsigned type is undefined in C++,
// so the value has to be raised to zero first.
TEST_F(VideoEncoderTest, NegativeTimeStampsBecomeZero) {
  encoder.encode(picture(640, 360), -4.0, false);
  ASSERT_EQ(output.packets.size(), 1u);
  EXPECT_EQ(stampOf(output.packets[0].bytes), 0u);
}

TEST_F(VideoEncoderTest, SizeChangeStartsNewSessionWithKeyAndVcfg) {
  encoder.encode(picture(1800, 1012), 1.0, false);
  encoder.encode(picture(1800, 1012), 1.1, false);
  encoder.encode(picture(1280, 720), 1.2, false);
  encoder.encode(picture(1280, 720), 1.3, false);

  EXPECT_EQ(factory.record.created.size(), 2u);
  // The old session is gone by the end, so the encoder holds one at a time.
  EXPECT_EQ(factory.record.destroyed, std::vector<int>{0});
  EXPECT_EQ(factory.record.created[1].width, 1280);
  EXPECT_EQ(factory.record.created[1].bitrate, 2'211'840);
  std::vector<bool> forced;
  for (const auto& e : factory.record.encodes) forced.push_back(e.forceKey);
  EXPECT_EQ(forced, (std::vector<bool>{true, false, true, false}));
  // The fake's parameter sets are the same for both sessions, but the message also carries the
  // width and height, so it has to be sent again.
  ASSERT_EQ(output.configs.size(), 2u);
  EXPECT_NE(output.configs[1].find("\"w\":1280,\"h\":720,"), std::string::npos);
}

TEST_F(VideoEncoderTest, EqualParameterSetsSendVcfgOnce) {
  encoder.encode(picture(640, 360), 1.0, false);
  encoder.requestKeyFrame();
  encoder.encode(picture(640, 360), 1.1, false);
  ASSERT_EQ(output.packets.size(), 2u);
  EXPECT_TRUE(output.packets[1].key);
  EXPECT_EQ(output.configs.size(), 1u);

  // The codec text is the three bytes after the first one of the SPS, in hex: 4d 00 1f becomes
  // avc1.4d001f. A changed set is announced with the next key frame, without a new session.
  factory.parameterSets[0] = Bytes("\x67\x4d\x00\x1f\xac\x2b\x40", 7);
  encoder.requestKeyFrame();
  encoder.encode(picture(640, 360), 1.2, false);
  ASSERT_EQ(output.configs.size(), 2u);
  EXPECT_NE(output.configs[1].find("\"codec\":\"avc1.4d001f\""), std::string::npos);
}

// A description needs at least one SPS and one PPS, and the SPS must have four bytes, since the
// codec text uses its second to fourth. When that fails no configuration goes out, but the frame
// is still sent as key.
TEST_F(VideoEncoderTest, MalformedParameterSetsSkipOnlyTheDescription) {
  const std::vector<std::vector<Bytes>> cases = {
      {},                                                    // none
      {Bytes("\x67\x64\x00\x2a", 4)},                        // a single set
      {Bytes("\x67\x64\x00\x2a", 4), Bytes("\x06\x05", 2)},  // no PPS
      {Bytes("\x68\xee", 2), Bytes("\x68\xce", 2)},          // no SPS
      {Bytes("\x67\x64\x00", 3), Bytes("\x68\xee", 2)},      // SPS too short
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    test::FakeH264Factory f;
    f.parameterSets = cases[i];
    RecordingOutput o;
    VideoEncoder e(f, o, clock);
    e.encode(picture(640, 360), 1.0, false);
    EXPECT_TRUE(o.configs.empty()) << i;
    ASSERT_EQ(o.packets.size(), 1u) << i;
    EXPECT_TRUE(o.packets[0].key);
  }
}

TEST_F(VideoEncoderTest, EmptySetsAreIgnoredAndAllSetsGoIntoTheRecord) {
  factory.parameterSets = {Bytes(),
                           Bytes("\x67\x64\x00\x2a\xac", 5),
                           Bytes("\x06\x05", 2),
                           Bytes("\x68\xee", 2),
                           Bytes("\x67\x64\x00\x2a\xad", 5),
                           Bytes("\x68\xef", 2)};
  encoder.encode(picture(640, 360), 1.0, false);
  ASSERT_EQ(output.configs.size(), 1u);
  // The record groups the sets by kind, whatever order they came in: both SPS first, then a count
  // of 2 and both PPS. Each set follows its own two-byte length, such as 00 05. The empty set and
  // the 06 05 set are left out, and the header takes its 64 00 2a from the first SPS.
  const Bytes record = Bytes("\x01\x64\x00\x2a\xff\xe2", 6) +
                       Bytes("\x00\x05\x67\x64\x00\x2a\xac\x00\x05\x67\x64\x00\x2a\xad", 14) +
                       Bytes("\x02\x00\x02\x68\xee\x00\x02\x68\xef", 9);
  EXPECT_EQ(output.configs[0],
            "{\"t\":\"vcfg\",\"codec\":\"avc1.64002a\",\"w\":640,\"h\":360,"
            "\"desc\":\"" +
                h264::base64(record) + "\"}");
}

// A failed creation leaves no session behind, so the next picture tries again and is sent as the
// key frame that a decoder needs to start.
TEST_F(VideoEncoderTest, FailedCreationLogsDropsAndRetries) {
  auto log = std::make_shared<test::RecordingLog>();
  setLogSink(log);
  factory.createStatus = -4;
  encoder.encode(picture(640, 360), 1.0, false);
  EXPECT_TRUE(output.packets.empty());
  EXPECT_EQ(log->lines(), std::vector<std::string>{"Kestrova video encoder failed: -4"});

  factory.createStatus = 0;
  encoder.encode(picture(640, 360), 1.1, false);
  ASSERT_EQ(output.packets.size(), 1u);
  EXPECT_TRUE(output.packets[0].key);
  // The log sink is shared by the whole process, so it is reset to keep later tests from writing
  // into this one's log.
  setLogSink(nullptr);
}

TEST_F(VideoEncoderTest, EncodeErrorLosesOnlyThatFrame) {
  encoder.encode(picture(640, 360), 1.0, false);
  factory.encodeStatus = 3;
  encoder.encode(picture(640, 360), 1.1, false);
  factory.encodeStatus = 0;
  encoder.encode(picture(640, 360), 1.2, false);
  EXPECT_EQ(output.packets.size(), 2u);
}

TEST_F(VideoEncoderTest, FrameWithoutDataIsNotSent) {
  // A compressor can succeed and still return no bytes; such a frame must not go out as a bare
  // header.
  factory.emptyData = true;
  encoder.encode(picture(640, 360), 1.0, false);
  EXPECT_TRUE(output.packets.empty());
  EXPECT_EQ(output.configs.size(), 1u);  // the description comes first
}

TEST_F(VideoEncoderTest, EncodeTimesAreRecordedWithTheClock) {
  encoder.encode(picture(640, 360), 1.0, false);
  encoder.encode(picture(640, 360), 1.1, false);
  // Taking the durations also empties the list, so each one is reported once.
  auto times = encoder.takeEncodeDurations();
  ASSERT_EQ(times.size(), 2u);
  EXPECT_EQ(times[0], Duration::zero());  // the fake clock stands still
  EXPECT_TRUE(encoder.takeEncodeDurations().empty());
}

TEST(VideoPacket, Layout) {
  // The stamp uses a different value in every byte, so a swapped order would show. The payload
  // follows the ten header bytes unchanged, including its leading zeros.
  const Bytes p = h264::videoPacket(Bytes("\x00\x00\x00\x01\x65", 5), true, 0x0102030405060708ull);
  EXPECT_EQ(p, Bytes("\x01\x01\x01\x02\x03\x04\x05\x06\x07\x08\x00\x00\x00\x01\x65", 15));
}

// Covers the three input lengths modulo 3, with two, one and no padding signs. The last case needs
// + and /, which the URL-safe alphabet replaces with other characters.
TEST(Base64, Standard) {
  EXPECT_EQ(h264::base64(""), "");
  EXPECT_EQ(h264::base64("f"), "Zg==");
  EXPECT_EQ(h264::base64("fo"), "Zm8=");
  EXPECT_EQ(h264::base64("foo"), "Zm9v");
  EXPECT_EQ(h264::base64(Bytes("\xfb\xff", 2)), "+/8=");
}

}  // namespace
}  // namespace kestrova
