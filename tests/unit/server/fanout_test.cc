#include <gtest/gtest.h>

#include "server/hub.h"
#include "server/video_stages.h"
#include "server/ws_frame.h"
#include "tests/support/fake_connection.h"
#include "tests/support/manual_sequence.h"
#include "tests/support/memory_preferences.h"
#include "tests/support/null_handler.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

using test::NullHandler;

// The rate stays at 4,000,000 whatever cap is set, so the bitrate test can tell a cap computed
// from the measured rate from one computed from the previous cap.
class RecordingEncoder final : public EncoderControl {
 public:
  void requestKeyFrame() override { ++keyRequests; }
  void setCap(long long bits) override {
    // The clamped value is what gets recorded, so a request of 500,000 would show up in caps as
    // 800,000.
    cap = std::clamp<long long>(bits, 800'000, 14'000'000);
    caps.push_back(cap);
  }
  long long currentCap() const override { return cap; }
  long long currentRate() const override { return rate; }
  int keyRequests = 0;
  long long cap = 6'000'000;
  long long rate = 4'000'000;
  std::vector<long long> caps;
};

class RecordingCapture final : public CaptureControl {
 public:
  void resendLast() override { ++resends; }
  int frameRate() const override { return fps; }
  // Feeds the new rate back through frameRate(), so a second step starts from the result of the
  // first, beginning at 60.
  void setFrameRate(int f) override {
    fps = f;
    rates.push_back(f);
  }
  int resends = 0;
  int fps = 60;
  std::vector<int> rates;
};

// Packets as the encoder makes them: byte 0 = 1, flags, then the rest.
Bytes packet(int n, std::size_t size = 100) {
  // Bytes from index 1 on hold n, which is how written() recognises a packet later. A packet of
  // size 1 has no such byte, so it may be used only where it is never written.
  Bytes p(size, static_cast<char>(n));
  p[0] = 1;
  return p;
}

// One viewer wired to a hub and a fan-out. The hub callback captures this, so the object must stay
// where it was built.
struct FanOut {
  explicit FanOut(bool video) {
    fanout->setVideoSources(&encoder, &capture);
    // Has to be set before hub->add() below, or the fan-out would not hear of this viewer.
    hub->onViewerAdded = [this] { fanout->viewerAdded(); };
    client = std::make_shared<WebClient>(connection, queue, clock, std::make_shared<NullHandler>(),
                                         false, false);
    client->start();
    hub->hold(client);
    client->upgraded = true;
    hub->add(client);
    if (video) fanout->setVideo(client, true);
    run();
    // Lets the requests caused by joining and by switching video on play out, so that zeroing the
    // counters below gives each test a clean start.
    main->advance(150ms);
    encoder.keyRequests = 0;
    capture.resends = 0;
  }
  // The viewer's queue runs on both sides of main, so work that hops from the queue to main and
  // back is finished in one call.
  void run() {
    queue->runUntilIdle();
    main->runUntilIdle();
    queue->runUntilIdle();
  }
  // Payload byte 1 of each binary frame written: which packet it was.
  std::vector<int> written() const {
    std::vector<int> ids;
    for (const auto& s : connection->sent) {
      FrameScan scan = scanFrame(s);
      // Opcode 2 is binary; text frames sent to the page are skipped. For a picture, byte 1 is the
      // letter after the 0xff, so picture "a" appears as 'a'.
      if (scan.status == FrameScan::Status::Ready && scan.opcode == 2) {
        ids.push_back(static_cast<unsigned char>(framePayload(s, scan)[1]));
      }
    }
    return ids;
  }
  // Declared first because the sequences, the hub and the fan-out below are built from it in this
  // order.
  test::FakeClock clock;
  std::shared_ptr<test::ManualSequence> main = std::make_shared<test::ManualSequence>(clock);
  std::shared_ptr<test::ManualSequence> queue = std::make_shared<test::ManualSequence>(clock);
  test::MemoryPreferences prefs;
  std::shared_ptr<Hub> hub = std::make_shared<Hub>(main, prefs, clock);
  std::shared_ptr<VideoFanout> fanout = std::make_shared<VideoFanout>(hub, main, clock);
  RecordingEncoder encoder;
  RecordingCapture capture;
  std::shared_ptr<test::FakeConnection> connection = std::make_shared<test::FakeConnection>();
  std::shared_ptr<WebClient> client;
};

TEST(FanOut, VideoWaitsForAKeyFrameAndOverflowCostsOneKeyFrame) {
  FanOut f(true);
  f.fanout->broadcastVideo(packet(1), false);  // before any key: dropped
  f.fanout->broadcastVideo(packet(2), true);
  f.run();
  EXPECT_EQ(f.written(), std::vector<int>{2});

  // Stalled transport: one packet in flight, six more may wait, the seventh
  // empties the queue and asks for a key frame.
  f.connection->holdSends = true;
  // Packet 3 goes to the socket and counts as in flight, since its completion is held back;
  // packets 4 to 9 are the six that fill the queue.
  for (int i = 3; i <= 9; ++i) f.fanout->broadcastVideo(packet(i), false);
  f.run();
  EXPECT_EQ(f.written(), (std::vector<int>{2, 3}));
  EXPECT_EQ(f.encoder.keyRequests, 0) << "six packets may wait";
  f.fanout->broadcastVideo(packet(10), false);
  f.run();
  EXPECT_EQ(f.encoder.keyRequests, 1);
  // A still screen gives the encoder nothing to turn into a key frame, so the capture is also
  // asked to deliver its last picture again.
  f.main->advance(150ms);
  EXPECT_EQ(f.capture.resends, 1);

  f.fanout->broadcastVideo(packet(12), false);  // still waiting for a key
  f.fanout->broadcastVideo(packet(13), true);
  // Cleared before the release, so that key packet 13, which is written once packet 3 completes,
  // is not held in turn.
  f.connection->holdSends = false;
  f.connection->releaseSends();
  f.run();
  // The waiting packets went with the overflow; 12 waited for the key.
  EXPECT_EQ(f.written(), (std::vector<int>{2, 3, 13}));
}

TEST(FanOut, ByteLimitOverflowsBeforeThePacketLimit) {
  FanOut f(true);
  f.connection->holdSends = true;
  f.fanout->broadcastVideo(packet(1, 10), true);          // in flight
  f.fanout->broadcastVideo(packet(2, 1'000'000), false);  // queued
  // 1,000,000 + 500,000 bytes wait, and reaching the limit exactly is still allowed. Only three
  // packets ever join the queue, so the limit of six cannot cause the overflow.
  f.fanout->broadcastVideo(packet(3, 500'000), false);    // exactly 1,500,000
  f.run();
  EXPECT_EQ(f.encoder.keyRequests, 0);
  f.fanout->broadcastVideo(packet(4, 1), false);  // lifts it above
  f.run();
  EXPECT_EQ(f.encoder.keyRequests, 1);
  f.connection->holdSends = false;
  f.connection->releaseSends();
  f.run();
  EXPECT_EQ(f.written(), std::vector<int>{1}) << "the queue went with the overflow";
}

TEST(FanOut, CaptureWaitsWhileAViewerHasThreePacketsUndecoded) {
  FanOut f(true);
  EXPECT_TRUE(f.fanout->videoReady());
  f.fanout->broadcastVideo(packet(1), true);
  f.fanout->broadcastVideo(packet(2), false);
  f.run();
  EXPECT_TRUE(f.fanout->videoReady()) << "two written, none decoded";
  f.connection->holdSends = true;
  f.fanout->broadcastVideo(packet(3), false);  // in flight: counts as well
  f.run();
  EXPECT_FALSE(f.fanout->videoReady());

  // Leaves packets 2 and 3 undecoded, one below the threshold of three.
  f.fanout->ack(f.client);  // the page decoded packet 1
  f.run();
  EXPECT_TRUE(f.fanout->videoReady());
  f.fanout->broadcastVideo(packet(4), false);  // waits behind packet 3
  f.run();
  EXPECT_FALSE(f.fanout->videoReady()) << "a queued packet counts too";

  // A page silent for over a second no longer holds the capture back.
  f.clock.advance(1001ms);
  EXPECT_TRUE(f.fanout->videoReady());
  f.client->stream().resetVideo();
  f.run();
  EXPECT_TRUE(f.fanout->videoReady());
}

TEST(FanOut, StageTimesFollowAPacketFromTheEncoderToTheSocket) {
  struct Recording final : VideoStageSink {
    void videoStages(const VideoStageTimes& t) override { times.push_back(t); }
    std::vector<VideoStageTimes> times;
  };
  auto recording = std::make_shared<Recording>();
  setVideoStageSink(recording);
  FanOut f(true);
  Bytes key = packet(1);
  const std::uint64_t stamp = 0x0102030405060708;
  // Writes the stamp big-endian into bytes 2 to 9, after the type and flags: i = 0 shifts by 56
  // and stores 0x01, i = 7 shifts by 0 and stores 0x08.
  for (int i = 0; i < 8; ++i) key[2 + i] = static_cast<char>(stamp >> (56 - 8 * i));
  const MonoTime offered = f.clock.monoNow();
  f.connection->holdSends = true;
  f.fanout->broadcastVideo(key, true);
  f.clock.advance(2ms);  // waiting for the viewer's queue
  f.run();
  f.clock.advance(3ms);  // on the socket
  f.connection->releaseSends();
  f.run();
  // The sink is global, so it is removed before the assertions: a failing ASSERT leaves the
  // function at once and would otherwise leave the sink set for later tests.
  setVideoStageSink(nullptr);
  ASSERT_EQ(recording->times.size(), 1u);
  EXPECT_EQ(recording->times[0].stamp, stamp);
  EXPECT_EQ(recording->times[0].offered, offered);
  EXPECT_EQ(recording->times[0].handed - offered, 2ms);
  // Times are measured from the offer, so the 2 ms in the queue and the 3 ms on the socket add up
  // to 5 ms.
  EXPECT_EQ(recording->times[0].written - offered, 5ms);
}

TEST(FanOut, JpegWaitsForItsAcknowledgementUntilTwoSecondsPass) {
  FanOut f(false);
  // The literal is split because "\xffa" would be read as one hex escape that swallows the letter.
  f.fanout->broadcastFrame(
      "\xff"
      "a");
  f.run();
  f.fanout->broadcastFrame(
      "\xff"
      "b");
  f.run();
  EXPECT_EQ(f.connection->sent.size(), 2u);  // a page that never acks gets every picture

  f.fanout->ack(f.client);  // now it acknowledges: one outstanding at most
  f.run();
  f.fanout->broadcastFrame(
      "\xff"
      "c");
  f.fanout->broadcastFrame(
      "\xff"
      "d");  // replaces c while waiting
  f.fanout->broadcastFrame(
      "\xff"
      "e");
  f.run();
  // Of c, d and e only one was written, as the viewer is now known to acknowledge and has one
  // picture outstanding.
  EXPECT_EQ(f.connection->sent.size(), 3u);
  f.clock.advance(2001ms);
  f.fanout->broadcastFrame(
      "\xff"
      "f");
  f.run();
  // The timeout lets exactly one more frame out, and it is f: no older picture that was still
  // waiting goes ahead of it.
  ASSERT_EQ(f.connection->sent.size(), 4u);
  EXPECT_EQ(f.connection->sent.back(), serializeFrame(2,
                                                      "\xff"
                                                      "f"));
}

// File chunks share the connection with the screen: they take turns with
// video packets, keep their order, and are never counted as pictures.
TEST(FanOut, FileChunksTakeTurnsWithVideo) {
  FanOut f(true);
  f.connection->holdSends = true;
  f.fanout->broadcastVideo(packet(1), true);  // in flight
  f.run();
  for (int i = 2; i <= 4; ++i) f.fanout->broadcastVideo(packet(i), false);
  for (int i = 0; i < 3; ++i) f.client->stream().offerFile(std::string("\x02") + char(100 + i));
  f.run();
  for (int i = 0; i < 6; ++i) {
    f.connection->releaseSends();
    f.run();
  }
  EXPECT_EQ(f.written(), (std::vector<int>{1, 100, 2, 101, 3, 102, 4}));
}

// A viewer switching between video and pictures shares one connection: the
// frame in flight finishes, then the other kind goes on without waiting for
// the screen to change, and nothing offered for the old mode follows.
TEST(FanOut, SwitchingModesHandsTheConnectionOver) {
  {
    FanOut f(true);
    f.connection->holdSends = true;
    f.fanout->broadcastVideo(packet(1), true);
    f.run();
    // Packet 1 is still in flight, so picture a has to wait for its completion. No second picture
    // is offered afterwards, which shows that the release alone sends a.
    f.fanout->setVideo(f.client, false);  // e.g. the page's decoder failed
    f.fanout->broadcastFrame(
        "\xff"
        "a");
    f.run();
    EXPECT_EQ(f.written(), std::vector<int>{1}) << "one frame outstanding at most";
    f.connection->holdSends = false;
    f.connection->releaseSends();
    f.run();
    EXPECT_EQ(f.written(), (std::vector<int>{1, 'a'}));
  }
  {
    FanOut f(false);
    f.connection->holdSends = true;
    f.fanout->broadcastFrame(
        "\xff"
        "a");
    f.run();
    f.fanout->broadcastFrame(
        "\xff"
        "b");  // waits behind a
    // Drops picture b, which was waiting for the old mode. The packet offered below is a key frame
    // because a viewer entering video mode cannot start with any other.
    f.fanout->setVideo(f.client, true);
    f.run();
    f.connection->holdSends = false;
    f.connection->releaseSends();
    f.run();
    f.fanout->broadcastVideo(packet(2), true);
    f.run();
    EXPECT_EQ(f.written(), (std::vector<int>{'a', 2}));
  }
}

TEST(FanOut, ANewViewerAsksTheCaptureForItsLastPicture) {
  FanOut f(false);
  // The fixture's own viewer also caused a request when it joined, but the constructor reset the
  // counter.
  EXPECT_EQ(f.capture.resends, 0);
  auto connection = std::make_shared<test::FakeConnection>(Endpoint::parse("10.0.0.9", 4000));
  auto late = std::make_shared<WebClient>(connection, f.queue, f.clock,
                                          std::make_shared<NullHandler>(), false, false);
  late->start();
  f.hub->hold(late);
  late->upgraded = true;
  f.hub->add(late);
  f.run();
  EXPECT_EQ(f.capture.resends, 1);
}

TEST(FanOut, BitrateFollowsTheWorstBacklog) {
  FanOut f(true);
  f.fanout->adjustRate();  // no acknowledgement yet: nothing to judge
  EXPECT_TRUE(f.encoder.caps.empty());

  f.connection->holdSends = true;
  f.fanout->broadcastVideo(packet(1), true);
  f.run();
  // This first acknowledgement shows that the page does acknowledge, without which its backlog is
  // not judged at all.
  f.fanout->ack(f.client);  // acknowledges, but the packet stays in flight below
  f.run();
  f.fanout->broadcastVideo(packet(2), false);
  f.connection->releaseSends();
  f.run();
  f.clock.advance(300ms);  // oldest unacknowledged is 300 ms old
  for (int tick = 0; tick < 4; ++tick) f.fanout->adjustRate();
  // 2,800,000 is 70 % of the encoder's rate of 4,000,000. The second cut gives the same value, so
  // it starts from the rate too; starting from the cap would give 1,960,000.
  EXPECT_EQ(f.encoder.caps, std::vector<long long>{2'800'000});  // once per 4 ticks
  f.fanout->adjustRate();
  EXPECT_EQ(f.encoder.caps, (std::vector<long long>{2'800'000, 2'800'000}));

  f.client->stream().resetVideo();  // nothing outstanding: calm
  f.run();
  f.encoder.caps.clear();
  // Raising is slower than cutting: seven calm ticks do nothing, the eighth sets 4,400,000, which
  // is 110 % of the rate, and four more ticks bring one further change.
  for (int tick = 0; tick < 7; ++tick) f.fanout->adjustRate();
  EXPECT_TRUE(f.encoder.caps.empty());
  f.fanout->adjustRate();
  EXPECT_EQ(f.encoder.caps, std::vector<long long>{4'400'000});
  for (int tick = 0; tick < 4; ++tick) f.fanout->adjustRate();
  EXPECT_EQ(f.encoder.caps.size(), 2u);
}

TEST(FanOut, FrameRateFollowsDecodeReports) {
  FanOut f(true);
  auto report = [&](long long q, long long d, int times) {
    for (int i = 0; i < times; ++i) f.fanout->noteDecode(q, d);
    f.run();
  };
  // Six reports with a long queue, a slow decode or both give exactly two steps down, from 60 to
  // 30 to 20.
  report(6, 0, 2);
  report(0, 61, 2);
  report(7, 80, 2);
  EXPECT_EQ(f.capture.rates, (std::vector<int>{30, 20}));
  // Fourteen good reports change nothing and the fifteenth steps up to 30. Fifteen more reach 60,
  // which is the ceiling: the last thirty add no entry.
  report(1, 24, 14);
  EXPECT_EQ(f.capture.rates.size(), 2u);
  report(1, 24, 1);
  report(0, 10, 15);
  EXPECT_EQ(f.capture.rates, (std::vector<int>{30, 20, 30, 60}));
  report(0, 0, 30);
  EXPECT_EQ(f.capture.rates.size(), 4u);
}

}  // namespace
}  // namespace kestrova
