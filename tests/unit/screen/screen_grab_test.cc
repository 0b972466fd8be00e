/*
 * Drives a screen grab through fakes: a capture source whose streams the tests can start, stop and
 * fail by hand, a hub and a video sink that record what reaches them, and a JPEG encoder with
 * scripted answers. A show goes over the main sequence, from listing the content through stopping
 * the old stream to starting the new one; frames are then delivered to the stream directly. Time
 * and sequences are manual in nearly all tests, so posted or delayed work happens when a test runs
 * it. Later parts check sizes, geometry and the covering of hidden places pixel by pixel.
 */
#include "screen/screen_grab.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <vector>

#include "base/thread_sequence.h"
#include "tests/support/fake_capture_source.h"
#include "tests/support/fake_clock.h"
#include "tests/support/manual_sequence.h"
#include "tests/support/recording_log.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using test::FakeCaptureSource;
using test::FakeClock;
using test::ManualSequence;
using test::RecordingLog;

// Stands for the hub in both directions. A rectangle set by the grab is logged in captureRects and
// also stored in rect, which the grab reads back through captureRect(). With the defaults nobody
// is watching, and ready is true so that video is held back just where a test asks for it.
class FakeHub final : public GrabSink {
 public:
  Rect rect;
  std::vector<Rect> captureRects;  // every setCaptureRect
  std::vector<Rect> insets;
  std::vector<Bytes> frames;
  bool video = false;
  bool jpeg = false;
  bool ready = true;

  Rect captureRect() const override { return rect; }
  void setCaptureRect(const Rect& r) override {
    rect = r;
    captureRects.push_back(r);
  }
  void setPictureInset(const Rect& r) override { insets.push_back(r); }
  bool wantsVideo() const override { return video; }
  bool wantsJPEG() const override { return jpeg; }
  bool videoReady() const override { return ready; }
  void broadcastFrame(Bytes b) override { frames.push_back(std::move(b)); }
};

// Holds on to each picture through its shared pointer, so a test can compare the pointer, to see
// whether the grab sent the original or a copy, and read the pixels later.
class FakeVideo final : public VideoSink {
 public:
  struct Call {
    PicturePtr picture;
    double time;
    bool sharp;
  };
  std::vector<Call> calls;
  void encode(const PicturePtr& p, double t, bool sharp) override {
    calls.push_back({p, t, sharp});
  }
};

// Gives back a JPEG of a scripted size instead of compressing. sizes is used up from the front, an
// empty entry standing for a failed encode.
class FakeJpeg final : public JpegEncoder {
 public:
  std::vector<double> qualities;
  // For comparing addresses only: the fake does not own these pictures, so one may be gone by the
  // time a test looks.
  std::vector<const Picture*> pictures;
  std::vector<std::optional<std::size_t>> sizes;  // answers in order; then 1000 bytes
  bool keep = false;                              // copy what is encoded into `kept`
  std::vector<Picture> kept;
  std::optional<Bytes> encode(const Picture& picture, double quality) override {
    qualities.push_back(quality);
    pictures.push_back(&picture);
    // A covered picture may be a temporary copy, so its pixels are copied here while the reference
    // is valid.
    if (keep) kept.push_back(picture);
    std::optional<std::size_t> size = 1000;
    if (!sizes.empty()) {
      size = sizes.front();
      sizes.erase(sizes.begin());
    }
    if (!size) return std::nullopt;
    return Bytes(*size, 'j');
  }
};

PicturePtr picture(int w, int h) {
  auto p = std::make_shared<Picture>();
  p->width = w;
  p->height = h;
  p->stride = w * 4;
  p->pixels.assign(static_cast<std::size_t>(p->stride) * h, 0);
  return p;
}

constexpr Rect kDisplay{0, 0, 1920, 1080};

// Wires one grab to the fakes. Members are destroyed last to first, so grab, which is declared
// last, lets go before the fakes and sequences it was given. main and capture share one clock.
class ScreenGrabTest : public ::testing::Test {
 protected:
  ScreenGrabTest() {
    setLogSink(log);
    source.content.displays = {{1, kDisplay, 1920}};
    grab = ScreenGrab::create(source, jpeg, video, hub, main, capture, clock);
  }
  // The log sink is program-wide, so it is taken back here; otherwise later tests could log into
  // this one's list.
  ~ScreenGrabTest() override { setLogSink(nullptr); }

  // Runs the main sequence to the end, so with the source's automatic answers the new stream is up
  // on return. Tests that turn autoContent, autoStart or autoStop off halt the chain halfway
  // instead.
  void show(const CaptureTarget& t) {
    grab->show(t);
    main.runUntilIdle();
  }
  test::FakeCaptureStream& stream(std::size_t i) { return *source.streams.at(i); }
  bool logged(const std::string& line) {
    auto lines = log->lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  std::shared_ptr<RecordingLog> log = std::make_shared<RecordingLog>();
  FakeClock clock;
  ManualSequence main{clock};
  ManualSequence capture{clock};
  FakeCaptureSource source;
  FakeJpeg jpeg;
  FakeVideo video;
  FakeHub hub;
  std::shared_ptr<ScreenGrab> grab;
};

TEST_F(ScreenGrabTest, ShowTwiceWithAnEqualTargetRestartsNothing) {
  show(CaptureTarget::display(kDisplay));
  show(CaptureTarget::display(kDisplay));
  ASSERT_EQ(source.streams.size(), 1u);
  EXPECT_EQ(stream(0).startCalls, 1);
  EXPECT_EQ(stream(0).stopCalls, 0);
  EXPECT_TRUE(grab->streaming());
  EXPECT_EQ(hub.rect, kDisplay);
  EXPECT_EQ(stream(0).filter.kind, CaptureFilter::Kind::Display);
  // 1920 is capped to 1800; 1080 × 1800 / 1920 = 1012.5 goes to the nearest even number, 1012.
  EXPECT_EQ(stream(0).config.width, 1800);
  EXPECT_EQ(stream(0).config.height, 1012);
  EXPECT_EQ(stream(0).config.fps, 60);
  EXPECT_FALSE(stream(0).config.showsCursor);
  EXPECT_EQ(stream(0).config.queueDepth, 4);
}

TEST_F(ScreenGrabTest, MovingTheWindowByOnePointRestarts) {
  source.content.windows = {{7, {100, 100, 800, 600}}, {8, {0, 0, 300, 200}}};
  show(CaptureTarget::ofWindow(7, {100, 100, 800, 600}));
  show(CaptureTarget::ofWindow(7, {101, 100, 800, 600}));
  ASSERT_EQ(source.streams.size(), 2u);
  EXPECT_EQ(stream(0).stopCalls, 1);
  EXPECT_EQ(stream(1).startCalls, 1);
  EXPECT_EQ(stream(1).filter.kind, CaptureFilter::Kind::Window);
  EXPECT_EQ(stream(1).filter.window.id, 7u);
  // The hub gets the frame asked for, x 101, although the source still lists the window at x 100.
  EXPECT_EQ(hub.rect, (Rect{101, 100, 800, 600}));
  EXPECT_TRUE(grab->streaming());
}

TEST_F(ScreenGrabTest, TheNewStreamWaitsForTheOldOneToStop) {
  source.autoStop = false;
  show(CaptureTarget::display(kDisplay));
  show(CaptureTarget::display({0, 0, 1920, 1079}));
  EXPECT_EQ(source.streams.size(), 1u);  // still waiting for the stop
  stream(0).finishStop();
  main.runUntilIdle();
  EXPECT_EQ(source.streams.size(), 2u);
}

TEST_F(ScreenGrabTest, AWindowThatIsNotOnScreenCapturesTheDisplay) {
  source.content.windows = {{8, {0, 0, 300, 200}}};
  // Window 7 is not in the list, so the target falls back to the display, and the hub must be told
  // the display's rectangle: taps map onto what is really captured.
  show(CaptureTarget::ofWindow(7, {100, 100, 800, 600}));
  ASSERT_EQ(source.streams.size(), 1u);
  EXPECT_EQ(stream(0).filter.kind, CaptureFilter::Kind::Display);
  EXPECT_EQ(stream(0).filter.display.id, 1u);
  EXPECT_EQ(hub.rect, kDisplay);
  EXPECT_EQ(stream(0).config.width, 1800);
  EXPECT_EQ(stream(0).config.height, 1012);
}

TEST_F(ScreenGrabTest, AWindowPartlyOffTheScreenIsCapturedWhereItIsOnScreen) {
  // The picture and the area taps map onto are the on-screen part alone, so
  // the picture is not stretched and a tap at its middle lands at the middle
  // of that part (x 202.5 for the first case, not 103).
  struct Case {
    const char* name;
    Rect frame;
    Rect captured;      // the hub's captureRect
    int width, height;  // the picture
  };
  // The first frame ends at −199 + 604 = 405, so 405 points remain and the odd width goes up to
  // 406. On the right 1920 − 1700 = 220 remain, and a window from −50 to 1150 keeps the display's
  // 0 to 1080.
  const Case cases[] = {
      {"off the left edge", {-199, 100, 604, 400}, {0, 100, 405, 400}, 406, 400},
      {"off the right edge", {1700, 100, 604, 400}, {1700, 100, 220, 400}, 220, 400},
      {"off the top and bottom", {100, -50, 400, 1200}, {100, 0, 400, 1080}, 400, 1080},
      {"inside", {100, 100, 800, 600}, {100, 100, 800, 600}, 800, 600},
  };
  source.content.screenArea = kDisplay;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Makes stream(0) the one started by this case; the grab carries on from the case before and
    // replaces its own stream.
    source.streams.clear();
    source.content.windows = {{7, c.frame}};
    show(CaptureTarget::ofWindow(7, c.frame));
    ASSERT_EQ(source.streams.size(), 1u);
    EXPECT_EQ(stream(0).filter.kind, CaptureFilter::Kind::Window);
    EXPECT_EQ(hub.rect, c.captured);
    EXPECT_EQ(stream(0).config.width, c.width);
    EXPECT_EQ(stream(0).config.height, c.height);
  }
  // Wholly off the screen: the display instead.
  source.streams.clear();
  source.content.windows = {{7, {-900, 100, 600, 400}}};
  show(CaptureTarget::ofWindow(7, {-900, 100, 600, 400}));
  ASSERT_EQ(source.streams.size(), 1u);
  EXPECT_EQ(stream(0).filter.kind, CaptureFilter::Kind::Display);
  EXPECT_EQ(hub.rect, kDisplay);
}

TEST_F(ScreenGrabTest, TheMainDisplayIsChosenOverTheFirstListed) {
  source.content.displays = {{5, {1920, 0, 1280, 1024}, 1280}, {1, kDisplay, 1920}};
  show(CaptureTarget::display(kDisplay));
  ASSERT_EQ(source.streams.size(), 1u);
  EXPECT_EQ(stream(0).filter.display.id, 1u);
}

TEST_F(ScreenGrabTest, StopDuringAPendingStartStopsTheNewStreamAndKeepsNothing) {
  source.autoStart = false;
  show(CaptureTarget::display(kDisplay));
  ASSERT_EQ(source.streams.size(), 1u);
  // The stream is still starting, so there is nothing running to stop yet; its late start has to
  // be noticed and undone when it reports back.
  grab->stop();
  main.runUntilIdle();
  stream(0).finishStart();
  main.runUntilIdle();
  EXPECT_EQ(stream(0).stopCalls, 1);
  EXPECT_FALSE(grab->streaming());
  EXPECT_FALSE(grab->target());
  // The hub is told the rectangle once a start has succeeded and is still wanted, so here it hears
  // nothing.
  EXPECT_TRUE(hub.captureRects.empty());
}

TEST_F(ScreenGrabTest, StopDuringTheContentQueryStartsNothing) {
  source.autoContent = false;
  show(CaptureTarget::display(kDisplay));
  grab->stop();
  main.runUntilIdle();
  source.answerContent();
  main.runUntilIdle();
  EXPECT_TRUE(source.streams.empty());
}

TEST_F(ScreenGrabTest, ANewerShowOvertakesAPendingStart) {
  source.autoStart = false;
  show(CaptureTarget::display(kDisplay));
  source.autoStart = true;
  show(CaptureTarget::display({0, 0, 1280, 720}));  // no stream yet: nothing to stop first
  ASSERT_EQ(source.streams.size(), 2u);
  EXPECT_EQ(hub.rect, (Rect{0, 0, 1280, 720}));
  // The first start reports back after the second one has won. It has to stop its own stream and
  // leave the hub's rectangle and the current stream as they are.
  stream(0).finishStart();
  main.runUntilIdle();
  EXPECT_EQ(stream(0).stopCalls, 1);
  EXPECT_EQ(hub.rect, (Rect{0, 0, 1280, 720}));
  EXPECT_EQ(stream(1).stopCalls, 0);
  EXPECT_TRUE(grab->streaming());
}

TEST_F(ScreenGrabTest, AnOldStreamsErrorAfterARestartKeepsTheNewStream) {
  show(CaptureTarget::display(kDisplay));
  show(CaptureTarget::display({0, 0, 1920, 1079}));
  ASSERT_EQ(source.streams.size(), 2u);
  // This stream is no longer the current one: its error is logged, but must not clear the stream
  // or the target of its successor.
  stream(0).fail({3, "display went away"});
  main.runUntilIdle();
  EXPECT_TRUE(logged("capture stopped: code 3 display went away"));
  EXPECT_TRUE(grab->streaming());
  show(CaptureTarget::display({0, 0, 1920, 1079}));
  EXPECT_EQ(source.streams.size(), 2u);  // target kept: nothing restarts
}

TEST_F(ScreenGrabTest, TheCurrentStreamsErrorClearsStreamAndTarget) {
  show(CaptureTarget::display(kDisplay));
  stream(0).fail({-3801, "stopped"});
  main.runUntilIdle();
  EXPECT_FALSE(grab->streaming());
  EXPECT_FALSE(grab->target());
  // The target was cleared with the stream; had it stayed, this show would look like a repeat and
  // start nothing.
  show(CaptureTarget::display(kDisplay));
  EXPECT_EQ(source.streams.size(), 2u);
}

TEST_F(ScreenGrabTest, ContentErrorIsLoggedAndTheNextShowTriesAgain) {
  source.contentError = CaptureError{1, "no permission"};
  show(CaptureTarget::display(kDisplay));
  EXPECT_TRUE(logged("Kestrova capture failed: no permission"));
  // A failed query must leave no target behind either, or the retry below would be taken for a
  // repeat and the capture would stay off.
  EXPECT_FALSE(grab->target());
  source.contentError.reset();
  show(CaptureTarget::display(kDisplay));
  EXPECT_EQ(source.streams.size(), 1u);
}

TEST_F(ScreenGrabTest, CreateAndStartErrorsClearTheTarget) {
  source.createError = CaptureError{2, "no output"};
  show(CaptureTarget::display(kDisplay));
  EXPECT_TRUE(logged("Kestrova capture failed: no output"));
  EXPECT_FALSE(grab->target());

  source.createError.reset();
  source.autoStart = false;
  show(CaptureTarget::display(kDisplay));
  stream(0).finishStart(CaptureError{4, "start refused"});
  main.runUntilIdle();
  EXPECT_TRUE(logged("Kestrova capture failed: start refused"));
  EXPECT_FALSE(grab->target());
  EXPECT_FALSE(grab->streaming());
}

TEST_F(ScreenGrabTest, NoDisplayListedStartsNothing) {
  source.content.displays.clear();
  show(CaptureTarget::display(kDisplay));
  EXPECT_TRUE(source.streams.empty());
}

struct SizeCase {
  Rect rect;
  ShareableDisplay display;
  double maxSide;
  PictureSize expected;
};

TEST(CaptureOutputSizeTest, LongestSideIsCappedAndSizesStayEven) {
  const ShareableDisplay plain{1, {0, 0, 1920, 1080}, 1920};
  const ShareableDisplay retina{1, {0, 0, 1512, 982}, 3024};
  // Points are scaled to pixels, the longer side is capped, and the sides go to the nearest even
  // numbers: 982 × 1800 / 1512 = 1169.05 gives 1170, and a side of 3 gives 4. The 800x600 window
  // has two pixels a point, 3024 / 1512, and its 1600x1200 stays under the cap.
  const std::vector<SizeCase> cases = {
      {plain.bounds, plain, 1800, {1800, 1012}},
      {retina.bounds, retina, 2880, {2880, 1870}},
      {retina.bounds, retina, 1800, {1800, 1170}},
      {{100, 100, 800, 600}, retina, 1800, {1600, 1200}},
      // No mode: the display's own width, so no more than one pixel a point.
      {{0, 0, 1000, 500}, {1, {0, 0, 1920, 1080}, 0}, 1800, {1000, 500}},
      // Degenerate rectangles still give even sides of at least 2.
      {{0, 0, 0.5, 0.5}, plain, 1800, {2, 2}},
      {{0, 0, 3, 1}, plain, 1800, {4, 2}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(captureOutputSize(c.rect, c.display, c.maxSide), c.expected)
        << c.rect.w << "x" << c.rect.h << " maxSide " << c.maxSide;
  }
}

struct SharpCase {
  bool sharp;
  int view;
  double maxSide;
};

TEST(SetSharpTest, CapFollowsSharpnessAndTheViewerWidth) {
  // Without sharpness the cap stays 1800, even for a viewer 3000 wide. With it the cap follows the
  // viewer's width: 1170 goes up to 1280, 500 up to 960, and a width of 0 gives 2880.
  const std::vector<SharpCase> cases = {
      {false, 0, 1800},    {true, 1170, 1280}, {true, 2560, 2560},
      {false, 3000, 1800}, {true, 500, 960},   {true, 0, 2880},
  };
  for (const auto& c : cases) {
    FakeClock clock;
    ManualSequence main{clock};
    FakeCaptureSource source;
    FakeJpeg jpeg;
    FakeVideo video;
    FakeHub hub;
    auto grab = ScreenGrab::create(source, jpeg, video, hub, main, main, clock);
    grab->setSharp(c.sharp, c.view);
    main.runUntilIdle();
    EXPECT_EQ(grab->maxSide(), c.maxSide) << c.sharp << " " << c.view;
  }
}

TEST_F(ScreenGrabTest, SetSharpRestartsOnlyWhenTheSizeChanges) {
  show(CaptureTarget::display(kDisplay));
  grab->setSharp(false, 0);  // 1800 already
  main.runUntilIdle();
  show(CaptureTarget::display(kDisplay));
  EXPECT_EQ(source.streams.size(), 1u);
  EXPECT_DOUBLE_EQ(grab->quality(), 0.6);

  grab->setSharp(true, 0);
  main.runUntilIdle();
  EXPECT_DOUBLE_EQ(grab->quality(), 0.7);
  // setSharp does not restart the stream itself; it clears the target, so that the next show,
  // though equal, starts one with the new size.
  EXPECT_FALSE(grab->target());
  show(CaptureTarget::display(kDisplay));
  ASSERT_EQ(source.streams.size(), 2u);
  EXPECT_EQ(stream(0).stopCalls, 1);
  // 1920 points at one pixel a point: the display's density caps it.
  EXPECT_EQ(stream(1).config.width, 1920);
  EXPECT_EQ(stream(1).config.height, 1080);
}

TEST_F(ScreenGrabTest, SetFrameRateUpdatesTheRunningStream) {
  grab->setFrameRate(30);  // no stream: stored for the next start
  main.runUntilIdle();
  show(CaptureTarget::display(kDisplay));
  EXPECT_EQ(stream(0).config.fps, 30);
  EXPECT_TRUE(stream(0).updates.empty());

  stream(0).updateError = CaptureError{5, "busy"};
  grab->setFrameRate(20);
  main.runUntilIdle();
  ASSERT_EQ(stream(0).updates.size(), 1u);
  EXPECT_EQ(stream(0).updates[0].fps, 20);
  // The new rate is kept although the stream refused it, and setting it again below makes no
  // second attempt.
  EXPECT_EQ(grab->fps(), 20);
  EXPECT_TRUE(logged("Kestrova frame rate change failed: busy"));

  grab->setFrameRate(20);  // unchanged
  main.runUntilIdle();
  EXPECT_EQ(stream(0).updates.size(), 1u);
}

// ---- frames ----

CaptureFrame frameWith(PicturePtr p, std::optional<FrameInfo> info = std::nullopt,
                       double time = 5) {
  CaptureFrame f;
  f.picture = std::move(p);
  f.info = std::move(info);
  f.presentationTime = time;
  return f;
}

TEST_F(ScreenGrabTest, AnIdleFrameCountsButChangesNothing) {
  show(CaptureTarget::display(kDisplay));
  hub.video = true;
  hub.jpeg = true;
  // A frame without a picture is counted for the log and goes no further, so hasCaptured() stays
  // false.
  stream(0).deliver(CaptureFrame{});
  EXPECT_FALSE(grab->hasCaptured());
  EXPECT_TRUE(video.calls.empty());
  EXPECT_TRUE(hub.frames.empty());
  EXPECT_TRUE(logged("capture: 1 frames, 0 with images, video=true jpeg=true"));

  clock.advance(10s);
  stream(0).deliver(CaptureFrame{});
  stream(0).deliver(frameWith(picture(1800, 1012)));
  clock.advance(21s);
  stream(0).deliver(CaptureFrame{});
  // The counts start over with each log line: the two frames at 10 s and this one at 31 s make 3,
  // one of them with a picture.
  EXPECT_TRUE(logged("capture: 3 frames, 1 with images, video=true jpeg=true"));
  EXPECT_TRUE(grab->hasCaptured());
}

TEST_F(ScreenGrabTest, PicturesGoToVideoAndJPEGAtMostEvery48ms) {
  show(CaptureTarget::display(kDisplay));
  hub.video = true;
  hub.jpeg = true;
  auto p = picture(1800, 1012);
  stream(0).deliver(frameWith(p, std::nullopt, 12.5));
  ASSERT_EQ(video.calls.size(), 1u);
  EXPECT_EQ(video.calls[0].picture, p);
  EXPECT_EQ(video.calls[0].time, 12.5);
  EXPECT_FALSE(video.calls[0].sharp);
  EXPECT_EQ(hub.frames.size(), 1u);
  EXPECT_EQ(jpeg.qualities, (std::vector<double>{0.6}));

  clock.advance(40ms);
  // 40 ms after the last JPEG is too soon, but video has no such interval and gets the picture. At
  // 40 + 8 = 48 ms a JPEG is due again.
  stream(0).deliver(frameWith(p));
  EXPECT_EQ(hub.frames.size(), 1u);
  clock.advance(8ms);
  stream(0).deliver(frameWith(p));
  EXPECT_EQ(hub.frames.size(), 2u);
  EXPECT_EQ(video.calls.size(), 3u);
}

TEST_F(ScreenGrabTest, WhileAViewerIsBehindOnlyTheNewestPictureWaitsForTheEncoder) {
  show(CaptureTarget::display(kDisplay));
  hub.video = true;
  hub.ready = false;
  auto older = picture(1800, 1012);
  auto newest = picture(1800, 1012);
  stream(0).deliver(frameWith(older, std::nullopt, 1.0));
  // Takes the place of the older picture, which is dropped: a viewer that is behind gains nothing
  // from pictures already out of date.
  stream(0).deliver(frameWith(newest, std::nullopt, 1.5));
  capture.advance(20ms);
  EXPECT_TRUE(video.calls.empty());
  grab->resendLast();  // a key-frame request while a picture waits adds none
  capture.advance(1s);
  EXPECT_TRUE(video.calls.empty());

  hub.ready = true;
  // The hub does not call back when it is ready; the waiting picture is tried again on a timer,
  // within 4 ms here.
  capture.advance(4ms);
  ASSERT_EQ(video.calls.size(), 1u);
  EXPECT_EQ(video.calls[0].picture, newest);
  EXPECT_EQ(video.calls[0].time, 1.5) << "the capture time travels with the picture";
  capture.advance(1s);
  EXPECT_EQ(video.calls.size(), 1u);

  // A viewer that left while the picture waited gets nothing encoded.
  hub.ready = false;
  stream(0).deliver(frameWith(older));
  hub.video = false;
  hub.ready = true;
  capture.advance(4ms);
  EXPECT_EQ(video.calls.size(), 1u);
}

TEST_F(ScreenGrabTest, NoGrabIsWantedWhileEveryViewerIsABusyVideoViewer) {
  show(CaptureTarget::display(kDisplay));
  // The third row is the one refusal: video is wanted, JPEG is not, and the hub is not ready. A
  // picture grabbed then could be sent to nobody, so the source is spared the work.
  struct Case {
    bool video, jpeg, ready, wanted;
  } cases[] = {
      {false, false, true, true},   // nobody: the last picture waits for newcomers
      {true, false, true, true},    // video viewers that can take one
      {true, false, false, false},  // video viewers all behind
      {true, true, false, true},    // a JPEG viewer still takes pictures
      {false, true, true, true},
  };
  for (const auto& c : cases) {
    hub.video = c.video;
    hub.jpeg = c.jpeg;
    hub.ready = c.ready;
    EXPECT_EQ(stream(0).wantsPicture(), c.wanted) << c.video << c.jpeg << c.ready;
  }
}

TEST_F(ScreenGrabTest, APictureTooSoonForAJPEGIsSentALittleLater) {
  show(CaptureTarget::display(kDisplay));
  hub.jpeg = true;
  auto first = picture(1800, 1012);
  auto last = picture(1800, 1012);
  stream(0).deliver(frameWith(first));
  capture.advance(10ms);
  stream(0).deliver(frameWith(last));  // the screen's final state, then nothing changes
  EXPECT_EQ(hub.frames.size(), 1u);
  // The delay counts from the picture that came too soon, not from the last JPEG: that picture
  // came at 10 ms, so 57 ms is still early and 58 ms is due.
  capture.advance(47ms);
  EXPECT_EQ(hub.frames.size(), 1u);
  capture.advance(1ms);
  EXPECT_EQ(hub.frames.size(), 2u);
  EXPECT_EQ(jpeg.pictures.back(), last.get());
  capture.advance(1s);
  EXPECT_EQ(hub.frames.size(), 2u);  // once
}

TEST_F(ScreenGrabTest, JPEGOnItsOwnSequenceSkipsPicturesWhileBusy) {
  auto jpegSequence = std::make_shared<ManualSequence>(clock);
  // The grab is given a bare pointer, so the sequence has to outlive the pictures delivered in
  // this test.
  grab->setJpegSequence(jpegSequence.get());
  show(CaptureTarget::display(kDisplay));
  hub.video = true;
  hub.jpeg = true;
  auto p = picture(1800, 1012);
  stream(0).deliver(frameWith(p));
  EXPECT_EQ(video.calls.size(), 1u);  // video does not wait for the JPEG
  EXPECT_TRUE(hub.frames.empty());
  // Enough time for another JPEG, so what holds the next one back is the job still queued on
  // jpegSequence and not the interval.
  clock.advance(48ms);
  stream(0).deliver(frameWith(p));  // the first JPEG is still being made: skipped
  jpegSequence->runUntilIdle();
  EXPECT_EQ(hub.frames.size(), 1u);
  EXPECT_EQ(video.calls.size(), 2u);
  clock.advance(48ms);
  stream(0).deliver(frameWith(p));
  jpegSequence->runUntilIdle();
  EXPECT_EQ(hub.frames.size(), 2u);
}

TEST_F(ScreenGrabTest, AnOversizedJPEGIsMadeAgainAtQuality035) {
  show(CaptureTarget::display(kDisplay));
  hub.jpeg = true;
  // 900,000 bytes is over the size limit, so the picture is encoded once more at 0.35 and that
  // result is sent.
  jpeg.sizes = {900'000, 120'000};
  stream(0).deliver(frameWith(picture(1800, 1012)));
  EXPECT_EQ(jpeg.qualities, (std::vector<double>{0.6, 0.35}));
  ASSERT_EQ(hub.frames.size(), 1u);
  EXPECT_EQ(hub.frames[0].size(), 120'000u);

  // The second one fails: the first is sent.
  clock.advance(50ms);
  jpeg.sizes = {900'000, std::nullopt};
  stream(0).deliver(frameWith(picture(1800, 1012)));
  ASSERT_EQ(hub.frames.size(), 2u);
  EXPECT_EQ(hub.frames[1].size(), 900'000u);

  // A failed JPEG sends nothing.
  clock.advance(50ms);
  jpeg.sizes = {std::nullopt};
  stream(0).deliver(frameWith(picture(1800, 1012)));
  EXPECT_EQ(hub.frames.size(), 2u);
}

TEST_F(ScreenGrabTest, WithNoViewerPicturesAreKeptAndGeometryNoted) {
  show(CaptureTarget::display(kDisplay));
  FrameInfo info;
  info.contentRect = Rect{0, 0, 1800, 1012};
  info.boundingRect = kDisplay;
  stream(0).deliver(frameWith(picture(1800, 1012), info));
  // Frames come in on the capture side, but the hub is told about geometry on the main sequence,
  // so it has to run first.
  main.runUntilIdle();
  EXPECT_TRUE(video.calls.empty());
  EXPECT_TRUE(jpeg.qualities.empty());
  EXPECT_TRUE(grab->hasCaptured());
  ASSERT_EQ(hub.insets.size(), 1u);
  EXPECT_EQ(hub.insets[0], (Rect{0, 0, 1, 1}));
  EXPECT_TRUE(logged("screen area 0,0 1920x1080"));
}

TEST_F(ScreenGrabTest, ResendLastEncodesTheKeptPictureOnAStillScreen) {
  show(CaptureTarget::display(kDisplay));
  grab->resendLast();
  capture.runUntilIdle();
  EXPECT_TRUE(video.calls.empty());  // nothing kept yet

  hub.video = true;
  auto p = picture(1800, 1012);
  stream(0).deliver(frameWith(p));
  // A picture this recent makes a resend pointless; 50 ms later, at 150 ms, the screen counts as
  // still and the kept one is sent.
  clock.advance(100ms);
  grab->resendLast();
  capture.runUntilIdle();
  EXPECT_EQ(video.calls.size(), 1u);  // a picture arrived 0.1 s ago

  clock.advance(50ms);
  grab->resendLast();
  capture.runUntilIdle();
  ASSERT_EQ(video.calls.size(), 2u);
  EXPECT_EQ(video.calls[1].picture, p);
  // The same picture goes out with the time of the resend, not the 5 it was captured with, so the
  // encoder does not see the same time twice.
  EXPECT_DOUBLE_EQ(video.calls[1].time,
                   std::chrono::duration<double>(clock.monoNow().time_since_epoch()).count());
}

TEST_F(ScreenGrabTest, ResendLastGivesJpegViewersTheKeptPicture) {
  show(CaptureTarget::display(kDisplay));
  hub.jpeg = true;
  stream(0).deliver(frameWith(picture(1800, 1012)));
  capture.runUntilIdle();
  ASSERT_EQ(hub.frames.size(), 1u);

  // A viewer who joins a still screen still gets a picture.
  clock.advance(500ms);
  grab->resendLast();
  capture.runUntilIdle();
  EXPECT_EQ(hub.frames.size(), 2u);
  EXPECT_TRUE(video.calls.empty());  // nobody wants video

  // Not twice within the JPEG interval.
  grab->resendLast();
  capture.runUntilIdle();
  EXPECT_EQ(hub.frames.size(), 2u);
}

// ---- note geometry ----

TEST(NoteGeometryTest, InsetTakesOnlyAContentRectOverHalfThePicture) {
  struct Case {
    std::optional<Rect> content;
    Rect inset;
  };
  // The picture is 1800x1000. A rectangle of 900x1000 is exactly half and is ignored, while
  // 1000x1000 counts and gives 1000 / 1800 = 0.556. One pixel beyond the edge is let through as it
  // is, giving a fraction slightly above 1; two pixels are too many, and the whole picture is
  // used.
  const std::vector<Case> cases = {
      {std::nullopt, {0, 0, 1, 1}},
      {Rect{0, 0, 900, 1000}, {0, 0, 1, 1}},  // exactly half
      {Rect{0, 0, 1000, 1000}, {0, 0, 0.5555555555555556, 1}},
      {Rect{-2, 0, 1800, 1000}, {0, 0, 1, 1}},  // starts left of the picture
      {Rect{0, 0, 1801, 1001}, {0, 0, 1801.0 / 1800, 1.001}},
      {Rect{0, 0, 1802, 1000}, {0, 0, 1, 1}},
  };
  for (const auto& c : cases) {
    FrameInfo info;
    info.contentRect = c.content;
    Rect inset = pictureInsetOf(info, 1800, 1000);
    EXPECT_NEAR(inset.x, c.inset.x, 1e-9);
    EXPECT_NEAR(inset.y, c.inset.y, 1e-9);
    EXPECT_NEAR(inset.w, c.inset.w, 1e-9);
    EXPECT_NEAR(inset.h, c.inset.h, 1e-9);
  }
}

TEST(NoteGeometryTest, ScreenAreaCandidates) {
  struct Case {
    std::optional<Rect> bounding;
    std::optional<double> scale;
    Rect current;
    std::optional<Rect> area;
  };
  const Rect m{0, 0, 1920, 1080};
  // A box is taken as the screen area when it lies near the current rectangle: 79 points off
  // passes and 100 does not. With a scale of 2 a box in pixels is divided, 3840 / 2 = 1920. The
  // last two rows equal their current rectangle and still fail, one for its width of 80 and the
  // other for lying beyond the display's right edge at 1920.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, m, std::nullopt},
      {m, std::nullopt, m, m},
      {Rect{100, 0, 1920, 1080}, std::nullopt, m, std::nullopt},  // 100 points off
      {Rect{79, 0, 1841, 1080}, std::nullopt, m, Rect{79, 0, 1841, 1080}},
      {Rect{0, 0, 3840, 2160}, 2.0, m, m},  // pixels: divided by the scale
      {Rect{0, 0, 80, 600}, std::nullopt, Rect{0, 0, 80, 600}, std::nullopt},          // too narrow
      {Rect{2000, 0, 400, 300}, std::nullopt, Rect{2000, 0, 400, 300}, std::nullopt},  // off M
  };
  for (const auto& c : cases) {
    FrameInfo info;
    info.boundingRect = c.bounding;
    info.scaleFactor = c.scale;
    EXPECT_EQ(screenAreaOf(info, m, c.current), c.area);
  }
}

TEST_F(ScreenGrabTest, NoteGeometryReportsChangesOnly) {
  show(CaptureTarget::display(kDisplay));
  ASSERT_EQ(hub.captureRects.size(), 1u);
  auto p = picture(1800, 1012);

  FrameInfo half;
  half.contentRect = Rect{0, 0, 900, 1012};
  half.boundingRect = Rect{100, 0, 1920, 1080};  // 100 points off: no area
  stream(0).deliver(frameWith(p, half));
  main.runUntilIdle();
  EXPECT_EQ(hub.captureRects.size(), 1u);
  ASSERT_EQ(hub.insets.size(), 1u);
  // Half the picture is not enough to count as content, so the first inset reported is the whole
  // picture.
  EXPECT_EQ(hub.insets[0], (Rect{0, 0, 1, 1}));

  stream(0).deliver(frameWith(p, half));  // the same again: nothing new
  main.runUntilIdle();
  EXPECT_EQ(hub.insets.size(), 1u);

  FrameInfo moved;
  moved.contentRect = Rect{0, 0, 1800, 1012};
  // 40.4 points off is close enough. The hub gets the exact value, while the log line shows it
  // rounded.
  moved.boundingRect = Rect{40.4, 0, 1880, 1080};
  stream(0).deliver(frameWith(p, moved));
  main.runUntilIdle();
  ASSERT_EQ(hub.captureRects.size(), 2u);
  EXPECT_EQ(hub.captureRects[1], (Rect{40.4, 0, 1880, 1080}));
  EXPECT_TRUE(logged("screen area 40,0 1880x1080"));
  EXPECT_EQ(hub.insets.size(), 1u);

  FrameInfo inset = moved;
  inset.contentRect = Rect{0, 10, 1800, 992};
  stream(0).deliver(frameWith(p, inset));
  main.runUntilIdle();
  EXPECT_EQ(hub.captureRects.size(), 2u);
  ASSERT_EQ(hub.insets.size(), 2u);
  EXPECT_NEAR(hub.insets[1].y, 10.0 / 1012, 1e-12);
}

TEST_F(ScreenGrabTest, SharpPicturesAskForSharpVideo) {
  grab->setSharp(true, 0);
  main.runUntilIdle();
  show(CaptureTarget::display({0, 0, 1512, 982}));
  hub.video = true;
  stream(0).deliver(frameWith(picture(16, 16)));
  ASSERT_EQ(video.calls.size(), 1u);
  EXPECT_TRUE(video.calls[0].sharp);
}

// ---- hidden places ----

// A picture whose every byte is 0x7F, so that both a painted and an
// untouched pixel can be told.
PicturePtr plain(int w, int h) {
  auto p = std::make_shared<Picture>();
  p->width = w;
  p->height = h;
  p->stride = w * 4 + 8;  // rows with padding, as some sources give
  p->pixels.assign(static_cast<std::size_t>(p->stride) * h, 0x7F);
  return p;
}

// Checks that exactly the pixels inside `boxes` are the hidden gray and
// every other byte is as `plain` made it.
void expectCovered(const Picture& p, const std::vector<PixelBox>& boxes) {
  // Counted over the whole picture and reported as two numbers, since a failure for each pixel
  // could fill the output with two million lines.
  int wrongInside = 0, wrongOutside = 0;
  for (int y = 0; y < p.height; ++y) {
    // Rows are stride bytes apart, so the padding that plain adds is stepped over. Boxes are
    // half-open: x1 and y1 are the first column and row outside.
    const std::uint8_t* row = p.row(y);
    for (int x = 0; x < p.width; ++x) {
      bool inside = std::any_of(boxes.begin(), boxes.end(), [&](const PixelBox& b) {
        return b.x0 <= x && x < b.x1 && b.y0 <= y && y < b.y1;
      });
      const std::uint8_t* px = row + 4 * x;
      bool gray = std::equal(px, px + 4, kHiddenGray);
      bool untouched = px[0] == 0x7F && px[1] == 0x7F && px[2] == 0x7F && px[3] == 0x7F;
      if (inside && !gray) ++wrongInside;
      if (!inside && !untouched) ++wrongOutside;
    }
  }
  EXPECT_EQ(wrongInside, 0) << "pixels inside a hidden place that are not gray";
  EXPECT_EQ(wrongOutside, 0) << "pixels outside every hidden place that changed";
}

TEST_F(ScreenGrabTest, HiddenPlacesArePaintedGrayInVideoAndJPEGPicturesClippedToThePicture) {
  show(CaptureTarget::display(kDisplay));
  hub.video = true;
  hub.jpeg = true;
  jpeg.keep = true;
  grab->setHiddenRects({{100, 200, 300, 100},      // inside
                        {1800, 1000, 400, 400},    // partly off the picture
                        {-500, -500, 100, 100}});  // wholly off it
  capture.runUntilIdle();
  EXPECT_TRUE(video.calls.empty());  // nothing grabbed yet, nothing to send

  auto p = plain(1920, 1080);
  stream(0).deliver(frameWith(p));
  // The second place is cut at the picture's edge: 1800 + 400 ends at 1920 and 1000 + 400 at 1080.
  // The third lies outside and leaves no box.
  const std::vector<PixelBox> expected = {{100, 200, 400, 300}, {1800, 1000, 1920, 1080}};
  ASSERT_EQ(video.calls.size(), 1u);
  {
    SCOPED_TRACE("video");
    expectCovered(*video.calls[0].picture, expected);
  }
  ASSERT_EQ(jpeg.kept.size(), 1u);
  {
    SCOPED_TRACE("JPEG");
    expectCovered(jpeg.kept[0], expected);
  }
  SCOPED_TRACE("the grabbed picture itself");
  // The gray goes into a copy; the grabbed picture has to stay as it was, since a place that is
  // uncovered later is shown from it.
  expectCovered(*p, {});
}

TEST_F(ScreenGrabTest, HiddenPlacesMapOntoThePicturesPixels) {
  const Rect kWin{300, 200, 800, 600}, kShort{300, 200, 800, 520}, kBand{0, 40, 800, 520};
  struct Case {
    const char* name;
    std::optional<Rect> window;   // none: the display
    int width, height;            // the picture
    std::optional<Rect> content;  // the frame's content rectangle, pixels
    Rect hidden;
    PixelBox expected;
  };
  // Edges are taken relative to the captured area, scaled and widened to whole pixels. At half
  // size 101 to 103 becomes 50.5 to 51.5 and covers 50 to 52. For the window at x 300, a place
  // from 250 to 350 runs from −50 to 50 and is cut to 0 to 50. In the last row the 40-pixel band
  // moves y 200 to 300 to rows 40 to 140.
  const Case cases[] = {
      {"display, a pixel a point", {}, 1920, 1080, {}, {10, 20, 30, 40}, {10, 20, 40, 60}},
      {"display, half size", {}, 960, 540, {}, {100, 100, 200, 100}, {50, 50, 150, 100}},
      // A pixel that shows part of the place is covered whole.
      {"display, half size, odd edges", {}, 960, 540, {}, {101, 101, 2, 2}, {50, 50, 52, 52}},
      {"window", kWin, 800, 600, {}, {250, 150, 100, 100}, {0, 0, 50, 50}},
      {"window, half size", kWin, 400, 300, {}, {500, 400, 100, 100}, {100, 100, 150, 150}},
      // The window's content sits below a 40-pixel band of the picture.
      {"window inset", kShort, 800, 600, kBand, {300, 200, 100, 100}, {0, 40, 100, 140}},
  };
  source.content.screenArea = kDisplay;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A grab of its own each: a rectangle set before would still be covered.
    source.streams.clear();
    video.calls.clear();
    grab = ScreenGrab::create(source, jpeg, video, hub, main, capture, clock);
    if (c.window) {
      source.content.windows = {{7, *c.window}};
      show(CaptureTarget::ofWindow(7, *c.window));
    } else {
      show(CaptureTarget::display(kDisplay));
    }
    hub.video = true;
    grab->setHiddenRects({c.hidden});
    capture.runUntilIdle();
    std::optional<FrameInfo> info;
    if (c.content) info = FrameInfo{c.content, std::nullopt, std::nullopt};
    stream(0).deliver(frameWith(plain(c.width, c.height), info));
    ASSERT_EQ(video.calls.size(), 1u);
    expectCovered(*video.calls[0].picture, {c.expected});
  }
}

TEST_F(ScreenGrabTest, TheFirstPicturesOfAWindowMapOntoItBeforeTheHubHearsOfIt) {
  // The stream's first frames may come before the main sequence has set the
  // hub's capture rectangle to the window's.
  show(CaptureTarget::display(kDisplay));
  // Holds the window's stream in its starting state, so that the test can slip a picture in
  // between the start and the main sequence's next run.
  source.autoStart = false;
  const Rect frame{300, 200, 800, 600};
  source.content.windows = {{7, frame}};
  show(CaptureTarget::ofWindow(7, frame));
  hub.video = true;
  grab->setHiddenRects({{250, 150, 100, 100}});
  capture.runUntilIdle();
  stream(1).finishStart();
  stream(1).deliver(frameWith(plain(800, 600)));
  EXPECT_EQ(hub.rect, kDisplay);  // not yet the window's
  ASSERT_EQ(video.calls.size(), 1u);
  // The window's own frame was used. Through the hub's old rectangle the place would have started
  // at 250 × 800 / 1920 = 104.
  expectCovered(*video.calls[0].picture, {{0, 0, 50, 50}});
}

TEST_F(ScreenGrabTest, AMovedWindowsOldPlaceStaysCoveredForHalfASecond) {
  show(CaptureTarget::display(kDisplay));
  hub.video = true;
  hub.jpeg = true;
  jpeg.keep = true;
  // A quarter-size picture: a place of 40 points is 10 pixels.
  const Rect before{40, 40, 40, 40}, after{400, 40, 40, 40};
  const PixelBox beforeBox{10, 10, 20, 20}, afterBox{100, 10, 110, 20};
  auto p = plain(480, 270);
  grab->setHiddenRects({before});
  // The capture sequence has not been run since the place was set, yet this picture is covered: a
  // new set has to count for the very next picture.
  stream(0).deliver(frameWith(p));
  ASSERT_EQ(video.calls.size(), 1u);
  expectCovered(*video.calls.back().picture, {beforeBox});

  // The move sends the last picture again, covered at both places, to the
  // video and the JPEG viewers.
  clock.advance(1s);
  grab->setHiddenRects({after});
  capture.runUntilIdle();
  ASSERT_EQ(video.calls.size(), 2u);
  expectCovered(*video.calls.back().picture, {beforeBox, afterBox});
  ASSERT_EQ(jpeg.kept.size(), 2u);
  expectCovered(jpeg.kept.back(), {beforeBox, afterBox});

  // A picture grabbed just before the program heard of the move.
  capture.advance(499ms);
  stream(0).deliver(frameWith(p));
  ASSERT_EQ(video.calls.size(), 3u);
  expectCovered(*video.calls.back().picture, {beforeBox, afterBox});

  // Half a second after the move the old place is shown again, on a still
  // screen too.
  capture.advance(1ms);
  // 499 + 1 = 500 ms since the move. A timer ends the covering and sends the kept picture again;
  // that picture came in after the move, which is what lets the old place go.
  ASSERT_EQ(video.calls.size(), 4u);
  expectCovered(*video.calls.back().picture, {afterBox});
  capture.advance(48ms);  // one JPEG each 48 ms at most
  // The four are the first picture, the resend at the move, the picture at 499 ms, and this one,
  // which was due at 500 ms but had to wait out the interval.
  ASSERT_EQ(jpeg.kept.size(), 4u);
  expectCovered(jpeg.kept.back(), {afterBox});
  clock.advance(1s);
  grab->resendLast();
  capture.runUntilIdle();
  ASSERT_EQ(video.calls.size(), 5u);
  expectCovered(*video.calls.back().picture, {afterBox});

  // Closed: covered for half a second more, then the pictures go out as
  // grabbed.
  grab->setHiddenRects({});
  capture.advance(100ms);
  stream(0).deliver(frameWith(p));
  expectCovered(*video.calls.back().picture, {afterBox});
  capture.advance(400ms);
  stream(0).deliver(frameWith(p));
  // With nothing left to cover, the grabbed picture itself is sent, without a copy.
  EXPECT_EQ(video.calls.back().picture, p);
  expectCovered(*p, {});
}

TEST_F(ScreenGrabTest, APictureGrabbedBeforeAWindowLeftKeepsItCoveredHoweverLateItIsSent) {
  // No picture came after the window closed (the viewers were behind), so
  // the last one still shows it.
  show(CaptureTarget::display(kDisplay));
  hub.video = true;
  auto p = plain(480, 270);
  const PixelBox box{10, 10, 20, 20};
  grab->setHiddenRects({{40, 40, 40, 40}});
  stream(0).deliver(frameWith(p));
  clock.advance(100ms);
  grab->setHiddenRects({});
  // Far past the half second, but the kept picture came in before the window closed and still
  // shows it. Time alone must not uncover it; it takes a newer picture as well.
  capture.advance(2s);
  ASSERT_EQ(video.calls.size(), 1u);  // nothing to send: the covering stays
  grab->resendLast();
  capture.runUntilIdle();
  ASSERT_EQ(video.calls.size(), 2u);
  expectCovered(*video.calls.back().picture, {box});

  // The first picture grabbed since shows the place as it is.
  stream(0).deliver(frameWith(p));
  EXPECT_EQ(video.calls.back().picture, p);
}

TEST_F(ScreenGrabTest, AWindowBackInItsPlaceStaysCoveredAndAnUnchangedSetSendsNothing) {
  show(CaptureTarget::display(kDisplay));
  hub.video = true;
  auto p = plain(480, 270);
  const Rect a{40, 40, 40, 40}, b{400, 40, 40, 40};
  grab->setHiddenRects({a});
  stream(0).deliver(frameWith(p));
  ASSERT_EQ(video.calls.size(), 1u);

  grab->setHiddenRects({a});  // the same set: no picture
  capture.runUntilIdle();
  EXPECT_EQ(video.calls.size(), 1u);

  grab->setHiddenRects({b});
  capture.advance(200ms);
  // The place was due to be uncovered half a second after the move away. Coming back has to cancel
  // that, or it would be shown at 500 ms with the window in it.
  grab->setHiddenRects({a});  // moved back before its old place expired
  capture.advance(1s);
  stream(0).deliver(frameWith(p));
  expectCovered(*video.calls.back().picture, {{10, 10, 20, 20}});
}

TEST_F(ScreenGrabTest, HiddenPlacesSetOnTheMainThreadReachPicturesGrabbedOnTheCaptureThread) {
  // The program's threads: the setter on the test thread, frames and
  // covering on a capture thread of their own. The clock stands still, so
  // every place set stays covered.
  ThreadSequence captureThread("capture");
  auto threaded = ScreenGrab::create(source, jpeg, video, hub, main, captureThread, clock);
  threaded->show(CaptureTarget::display(kDisplay));
  main.runUntilIdle();
  ASSERT_EQ(source.streams.size(), 1u);
  hub.video = true;
  auto p = plain(480, 270);
  for (int i = 0; i < 50; ++i) {
    // The lambda holds its variables by reference, so it must have run before the test returns;
    // waiting on done and stopping the thread see to that. How many places a picture in between
    // shows depends on timing, so those pictures are not checked.
    captureThread.post([&] { stream(0).deliver(frameWith(p)); });
    threaded->setHiddenRects({{i * 8.0, 0, 8, 8}});  // a quarter: 2 pixels each
  }
  std::promise<void> done;
  captureThread.post([&] {
    // Posted after the last place was set, so this picture has to show all fifty: 50 × 2 = 100
    // pixels wide and 2 high.
    stream(0).deliver(frameWith(p));
    done.set_value();
  });
  done.get_future().wait();
  // FakeVideo has no lock, so its calls are read after the capture thread has been stopped.
  captureThread.stop();
  ASSERT_FALSE(video.calls.empty());
  expectCovered(*video.calls.back().picture, {{0, 0, 100, 2}});
}

}  // namespace
}  // namespace kestrova
