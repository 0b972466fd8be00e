// The screen stack over fake back-ends: capture follows the viewers, the
// hub's video links and opening message reach the stack's parts, and a
// display missing a part leaves the stack idle but still pointing.
#include "app/screen_stack.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "app/viewer_presence.h"
#include "base/thread_sequence.h"
#include "screen/tracker.h"
#include "server/hub.h"
#include "tests/support/fake_capture_source.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_h264_compressor.h"
#include "tests/support/fake_windows.h"
#include "tests/support/manual_sequence.h"
#include "tests/support/memory_preferences.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using test::FakeCaptureSource;
using test::FakeClock;
using test::FakeH264Factory;
using test::FakeWindows;
using test::ManualSequence;

// The main sequence as the program's is in one respect: any thread may post
// to it. The test runs it only while nothing else posts.
class LockedSequence final : public Sequence {
 public:
  explicit LockedSequence(std::shared_ptr<ManualSequence> inner) : inner_(std::move(inner)) {}
  void post(Task task) override {
    std::lock_guard<std::mutex> lock(mutex_);
    inner_->post(std::move(task));
  }
  DelayedTask postDelayed(Duration delay, Task task) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return inner_->postDelayed(delay, std::move(task));
  }
  bool isCurrent() const override { return inner_->isCurrent(); }

 private:
  std::shared_ptr<ManualSequence> inner_;
  std::mutex mutex_;
};

// A clock that holds one reading of the thread that asks for it: that
// reading waits until `free()` is true, 300 ms at most, and `held()` says
// when it has begun waiting. Other readings are the inner clock's.
class HoldingClock final : public Clock {
 public:
  HoldingClock(const Clock& inner, std::function<bool()> free) : inner_(inner), free_(std::move(free)) {}
  WallTime wallNow() const override { return inner_.wallNow(); }
  MonoTime monoNow() const override {
    if (hold_.load() == std::this_thread::get_id()) {
      hold_.store(std::thread::id());
      {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = true;
      }
      changed_.notify_all();
      auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
      while (!free_() && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
    }
    return inner_.monoNow();
  }
  void holdThisThread() { hold_.store(std::this_thread::get_id()); }
  void waitUntilHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return held_; });
  }

 private:
  const Clock& inner_;
  std::function<bool()> free_;
  mutable std::atomic<std::thread::id> hold_{};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable bool held_ = false;
};

class FixedJpeg final : public JpegEncoder {
 public:
  std::optional<Bytes> encode(const Picture&, double) override { return Bytes("jpeg"); }
};

class FixedPointer final : public PointerReader {
 public:
  std::optional<Point> pointer() override { return at; }
  std::optional<Point> at = Point{480, 270};
};

class ScreenStackTest : public ::testing::Test {
 protected:
  ScreenStackTest() {
    source->content.displays = {{1, {0, 0, 1920, 1080}, 1920}};
    source->content.screenArea = Rect{0, 0, 1920, 1080};
    // Another program's window in front, 800 x 500 at (300, 200).
    windows->display = {0, 0, 1920, 1080};
    windows->screenList = {{{0, 0, 1920, 1080}, {0, 0, 1920, 1050}}};
    windows->front = getpid() + 1;
    windows->focused[getpid() + 1] = 7;
    windows->windows[7].position = Point{300, 200};
    windows->windows[7].size = Size{800, 500};
    windows->list = std::vector<WindowEntry>{{7, getpid() + 1, 0, Rect{300, 200, 800, 500}, 1.0}};
    source->content.windows = {{7, {300, 200, 800, 500}}};
  }

  // The program's wiring with every part present, minus those the test drops.
  ScreenStack::Environment environment() {
    ScreenStack::Environment env;
    env.main = main;
    env.hub = hub;
    env.fanout = fanout;
    env.clock = &clock;
    auto captureSequence = std::make_unique<ManualSequence>(clock);
    capture = captureSequence.get();
    env.capture = std::move(captureSequence);
    env.source = source;
    env.windows = std::move(ownedWindows);
    env.h264 = std::make_unique<FakeH264Factory>();
    env.jpeg = std::make_unique<FixedJpeg>();
    env.pointer = pointer;
    return env;
  }

  // The capture stream that runs now; none when none does.
  test::FakeCaptureStream* running() {
    for (auto& stream : source->streams) {
      if (stream->startCalls > 0 && stream->stopCalls == 0) return stream.get();
    }
    return nullptr;
  }

  FakeClock clock;
  std::shared_ptr<ManualSequence> main = std::make_shared<ManualSequence>(clock);
  ManualSequence* capture = nullptr;
  test::MemoryPreferences prefs;
  std::shared_ptr<Hub> hub = std::make_shared<Hub>(main, prefs, clock);
  std::shared_ptr<VideoFanout> fanout = std::make_shared<VideoFanout>(hub, main, clock);
  std::shared_ptr<FakeCaptureSource> source = std::make_shared<FakeCaptureSource>();
  std::unique_ptr<FakeWindows> ownedWindows = std::make_unique<FakeWindows>();
  FakeWindows* windows = ownedWindows.get();
  std::shared_ptr<FixedPointer> pointer = std::make_shared<FixedPointer>();
};

TEST_F(ScreenStackTest, CaptureFollowsTheViewers) {
  ScreenStack stack(environment());
  ASSERT_TRUE(stack.available());
  EXPECT_EQ(fanout->captureRect(), (Rect{0, 0, 1920, 1080})) << "the main display until a grab";
  // The viewers switch the stack as in the program: through the presence,
  // over the real hub.
  HubPresence hubPresence(*hub);
  ViewerPresence::Parts parts;
  parts.hub = &hubPresence;
  parts.tracking = &stack;
  ViewerPresence presence(*main, parts);

  presence.clientsChanged(1);
  main->runUntilIdle();
  ASSERT_NE(running(), nullptr);
  EXPECT_EQ(running()->filter.kind, CaptureFilter::Kind::Window);
  EXPECT_EQ(running()->filter.window.id, 7u);
  // The front window was fitted to the phone's default shape and is shown.
  EXPECT_FALSE(windows->writes.empty());
  EXPECT_EQ(fanout->captureRect(), (Rect{300, 200, 800, 500}));

  // The last viewer left: capture goes on for 4 s in case one comes back.
  presence.clientsChanged(0);
  main->advance(3900ms);
  EXPECT_NE(running(), nullptr);
  presence.clientsChanged(1);
  main->advance(10s);
  EXPECT_NE(running(), nullptr) << "a viewer came back in time";
  presence.clientsChanged(0);
  main->advance(4s);
  EXPECT_EQ(running(), nullptr);
  EXPECT_EQ(windows->windows[7].size, (Size{800, 500})) << "fitted windows are put back";

  // A pause stops capture at once, however many viewers there are.
  presence.clientsChanged(2);
  main->runUntilIdle();
  ASSERT_NE(running(), nullptr);
  hub->pause("test");
  presence.clientsChanged(2);
  main->runUntilIdle();
  EXPECT_EQ(running(), nullptr);
}

TEST_F(ScreenStackTest, TheFanOutsLinksReachTheCaptureAndThePointer) {
  ScreenStack stack(environment());
  stack.start();
  main->runUntilIdle();
  auto* stream = running();
  ASSERT_NE(stream, nullptr);

  // Viewers that cannot keep up lower the frame rate of the running stream.
  fanout->noteDecode(9, 0);
  fanout->noteDecode(9, 0);
  main->runUntilIdle();
  ASSERT_EQ(stream->updates.size(), 1u);
  EXPECT_EQ(stream->updates[0].fps, 30);

  // The opening message places the pointer, (480, 270), within what is
  // captured: the window at (300, 200), 800 x 500.
  ASSERT_EQ(fanout->captureRect(), (Rect{300, 200, 800, 500}));
  ASSERT_TRUE(hub->facts.cursor);
  EXPECT_NEAR(hub->facts.cursor().x, 0.225, 1e-9);
  EXPECT_NEAR(hub->facts.cursor().y, 0.14, 1e-9);
  pointer->at.reset();
  EXPECT_NEAR(hub->facts.cursor().x, 0.5, 1e-9) << "no pointer counts as the middle";
}

TEST_F(ScreenStackTest, AMissingCapturePartLeavesTheStackIdleButPointing) {
  struct Case {
    const char* name;
    bool source;
    bool windows;
  };
  for (const Case& c : {Case{"no capture source", false, true},
                        Case{"no window services", true, false}, Case{"neither", false, false}}) {
    SCOPED_TRACE(c.name);
    auto env = environment();
    if (!c.source) {
      env.source.reset();
      env.capture.reset();
    }
    if (!c.windows) env.windows.reset();
    {
      ScreenStack stack(std::move(env));
      EXPECT_FALSE(stack.available());
      EXPECT_EQ(stack.viewSettings(), nullptr);
      stack.start();
      stack.setHiddenRects({{0, 0, 820, 600}});  // the settings window shown
      main->advance(1s);
      EXPECT_TRUE(source->streams.empty());
      // Requests of viewers for video find nothing to call and do no harm.
      fanout->requestKeyFrame();
      fanout->noteDecode(9, 0);
      fanout->noteDecode(9, 0);
      main->advance(1s);
      ASSERT_TRUE(hub->facts.cursor);
      EXPECT_EQ(stack.pointer(), pointer.get());
    }
    hub = std::make_shared<Hub>(main, prefs, clock);
    fanout = std::make_shared<VideoFanout>(hub, main, clock);
    ownedWindows = std::make_unique<FakeWindows>();
    windows = ownedWindows.get();
  }
}

// The stack goes while the capture thread is in the middle of a frame: the
// frame is finished before the source it reads goes.
TEST_F(ScreenStackTest, GoingWaitsForTheFrameBeingHandled) {
  // The stack holds the only reference to this source, allocated apart from
  // its count, so that reading it once it is gone is seen by the address
  // sanitizer.
  std::shared_ptr<FakeCaptureSource> owned(new FakeCaptureSource);
  owned->content = source->content;
  FakeCaptureSource* raw = owned.get();
  std::weak_ptr<FakeCaptureSource> watched = owned;
  HoldingClock holding(clock, [watched] { return watched.expired(); });
  // The capture thread posts to the main sequence, as the grab's stop does
  // from the test's thread.
  auto locked = std::make_shared<LockedSequence>(main);
  auto env = environment();
  env.main = locked;
  env.hub = std::make_shared<Hub>(locked, prefs, clock);
  env.fanout = std::make_shared<VideoFanout>(env.hub, locked, clock);
  env.source = std::move(owned);
  env.clock = &holding;
  auto thread = std::make_unique<ThreadSequence>("test.capture");
  ThreadSequence* capture = thread.get();
  env.capture = std::move(thread);
  auto stack = std::make_unique<ScreenStack>(std::move(env));
  stack->start();
  main->runUntilIdle();
  ASSERT_EQ(raw->streams.size(), 1u);
  std::shared_ptr<test::FakeCaptureStream> stream = raw->streams.front();

  auto picture = std::make_shared<Picture>();
  picture->width = 800;
  picture->height = 500;
  picture->stride = 800 * 4;
  picture->pixels.assign(std::size_t{800} * 4 * 500, 0);
  CaptureFrame frame;
  frame.picture = picture;
  frame.info = FrameInfo{Rect{0, 0, 800, 500}, Rect{300, 200, 800, 500}, 1.0};
  capture->post([&holding, stream, frame] {
    holding.holdThisThread();
    stream->deliver(frame);
  });
  holding.waitUntilHeld();
  stack.reset();
  EXPECT_TRUE(watched.expired());
}

}  // namespace
}  // namespace kestrova
