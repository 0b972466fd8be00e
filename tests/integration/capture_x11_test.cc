// The X11 capture source against a private Xvfb: pictures show what was
// drawn, a still screen gives idle frames only, a window target is its
// rectangle cropped from the root.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <atomic>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/thread_sequence.h"
#include "platform/linux/capture_source_x11.h"
#include "platform/linux/jpeg_encoder_turbo.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

// Plain 0xRRGGBB values. They serve both as the X background pixel in window() and as what rgbAt()
// returns, so drawn and captured colours compare directly.
constexpr std::uint32_t kRed = 0xff0000;
constexpr std::uint32_t kGreen = 0x00ff00;
constexpr std::uint32_t kBlue = 0x0000ff;

// A private Xvfb on the first free display of :151–:159, for the whole suite.
class Xvfb {
 public:
  // Tries each display in turn and returns true with a server running that accepts connections, or
  // false when none of the nine could be had. A display with a lock file is skipped without a try,
  // even if the lock is stale.
  bool start() {
    for (int n = 151; n <= 159; ++n) {
      std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
      struct stat st;
      if (stat(lock.c_str(), &st) == 0) continue;
      display_ = ":" + std::to_string(n);
      // -br makes the root window black, which the tests rely on when they expect 0 outside the
      // windows. -noreset keeps the server from resetting when its last client leaves, as happens
      // between tests.
      std::vector<std::string> args = {"/usr/bin/Xvfb", display_,    "-screen", "0",
                                       "640x480x24",    "-nolisten", "tcp",     "-br",
                                       "-noreset"};
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      // Taken before the fork so that the child can compare it with getppid(). If the parent died
      // before prctl() took effect, the signal would never come, and the differing pid tells the
      // child to leave.
      pid_t parent = getpid();
      pid_ = fork();
      if (pid_ < 0) return false;
      if (pid_ == 0) {
        // The server goes with the test process, even when that crashes.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(1);
        int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execv(argv[0], argv.data());
        // Reached only when execv() fails. _exit() skips the exit handlers and buffered output
        // copied from the test process, and the parent's waitpid() below then notices that the
        // child is gone.
        _exit(127);
      }
      std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
      // Waiting for another process to come up, not for a timer of ours.
      for (int i = 0; i < 100; ++i) {
        // The socket may be another test process's server that won this
        // display; then ours finds the lock taken and exits.
        if (stat(socket.c_str(), &st) == 0 && lockHolder(lock) == pid_) {
          xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
          bool ok = !xcb_connection_has_error(c);
          xcb_disconnect(c);
          if (ok) return true;
        }
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
          // The child has been reaped, so its pid may be reused. Clearing it turns the stop()
          // after the loop into a no-op instead of a signal to some other process.
          pid_ = 0;
          break;  // lost a race for this display: try the next
        }
        std::this_thread::sleep_for(50ms);
      }
      // Does something only when the rounds ran out with the server still alive: it is ended here
      // before the next display is tried.
      stop();
    }
    return false;
  }
  // Can be called repeatedly, since pid_ is 0 after the first time. The blocking waitpid() reaps
  // the child, so no zombie is left and the server is really gone on return.
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
  }
  const std::string& display() const { return display_; }

 private:
  // The pid an X server writes in its display's lock file; 0 when unreadable.
  static pid_t lockHolder(const std::string& lock) {
    std::ifstream in(lock);
    pid_t pid = 0;
    // Extraction skips the padding before the number. A missing file or one not yet written fails
    // to parse and gives 0, which never equals the pid of a forked child.
    return in >> pid ? pid : 0;
  }

  // Above 0 exactly while there is a child that has not been reaped.
  pid_t pid_ = 0;
  std::string display_;
};

// Shared by the whole suite, so that the server starts once. Null means that it could not be
// started, and SetUp() then skips the test.
Xvfb* xvfb = nullptr;

// Collects frames from a stream; waits for them with a deadline.
class Collector final : public CaptureStreamOutput {
 public:
  // Frames are added under the lock because the test thread reads them meanwhile. The lock is
  // released before notifying, so a woken waiter need not block on it again.
  void streamFrame(const CaptureFrame& frame) override {
    {
      std::lock_guard lock(mutex_);
      frames_.push_back(frame);
    }
    changed_.notify_all();
  }
  bool wantsPicture() override {
    // Counted even when the answer is no, which lets a test see that the stream is still asking
    // while it delivers no pictures.
    ++asked;
    return wanted.load();
  }
  std::atomic<bool> wanted{true};
  std::atomic<int> asked{0};
  void streamStopped(const CaptureError& error) override {
    {
      std::lock_guard lock(mutex_);
      errors_.push_back(error);
    }
    changed_.notify_all();
  }
  // `done` runs with mutex_ held, so it must work on the vector it is given; calling frames() or
  // errors() from it would deadlock. It sees everything collected since the start, not just new
  // frames, so tests compare against counts taken earlier.
  bool waitFor(const std::function<bool(const std::vector<CaptureFrame>&)>& done,
               std::chrono::milliseconds timeout = 5000ms) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(frames_); });
  }
  // Returns a copy, so the caller can look through it without the lock while the stream goes on
  // adding frames.
  std::vector<CaptureFrame> frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  std::size_t errors() {
    std::lock_guard lock(mutex_);
    return errors_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<CaptureFrame> frames_;
  std::vector<CaptureError> errors_;
};

// A frame without a picture is an idle frame, so the two counts always add up to the number of
// frames.
std::size_t pictures(const std::vector<CaptureFrame>& frames) {
  std::size_t n = 0;
  for (auto& f : frames) n += f.picture != nullptr;
  return n;
}
std::size_t idles(const std::vector<CaptureFrame>& frames) {
  return frames.size() - pictures(frames);
}
std::optional<CaptureFrame> lastPicture(const std::vector<CaptureFrame>& frames) {
  for (auto it = frames.rbegin(); it != frames.rend(); ++it)
    if (it->picture) return *it;
  return std::nullopt;
}

// 0xRRGGBB of a BGRA pixel.
std::uint32_t rgbAt(const Picture& p, int x, int y) {
  // Four bytes a pixel, blue first: a red pixel has the bytes 0, 0, 255 and comes out as 0xff0000.
  // The fourth byte is ignored.
  const std::uint8_t* px = p.row(y) + x * 4;
  return (std::uint32_t(px[2]) << 16) | (std::uint32_t(px[1]) << 8) | px[0];
}

// Turns a call that reports through a completion into a blocking one. Nothing means success, so
// tests wrap it in EXPECT_FALSE; a completion that does not come within 5 s is reported as an
// error of its own, with code -99.
template <typename F>
std::optional<CaptureError> waitDone(F call) {
  std::mutex m;
  std::condition_variable cv;
  bool finished = false;
  std::optional<CaptureError> result;
  call([&](std::optional<CaptureError> e) {
    // The lock is held through notify_all(), so the waiter cannot return and destroy the condition
    // variable while it is still being notified.
    std::lock_guard lock(m);
    result = std::move(e);
    finished = true;
    cv.notify_all();
  });
  std::unique_lock lock(m);
  if (!cv.wait_for(lock, 5s, [&] { return finished; })) return CaptureError{-99, "timed out"};
  return result;
}

class CaptureX11Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (access("/usr/bin/Xvfb", X_OK) != 0) return;
    xvfb = new Xvfb;
    if (!xvfb->start()) {
      delete xvfb;
      xvfb = nullptr;
    }
  }
  static void TearDownTestSuite() {
    if (xvfb) xvfb->stop();
    delete xvfb;
    xvfb = nullptr;
  }

  void SetUp() override {
    // The skip leaves SetUp() at once and the test body does not run. TearDown() still does, which
    // is why it checks draw_ before disconnecting.
    if (!xvfb) GTEST_SKIP() << "no Xvfb";
    // The tests draw over a connection of their own, apart from the source, so the source sees the
    // windows as those of another client.
    draw_ = xcb_connect(xvfb->display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(draw_));
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(draw_)).data;
    std::string error;
    X11CaptureSource::Options options;
    options.display = xvfb->display();
    // Short enough that a test can wait for several idle frames in well under a second.
    options.idleInterval = 100ms;
    source_ = X11CaptureSource::open(capture_, options, &error);
    ASSERT_TRUE(source_) << error;
  }
  void TearDown() override {
    source_.reset();
    if (draw_) xcb_disconnect(draw_);
  }

  // An undecorated window of one colour, mapped and painted when this returns.
  xcb_window_t window(int x, int y, int w, int h, std::uint32_t rgb) {
    xcb_window_t id = xcb_generate_id(draw_);
    // X reads these in the order of the mask bits, not of the flags as written: back pixel first,
    // then override-redirect. The 1 keeps any window manager from moving or decorating the window.
    std::uint32_t values[] = {rgb, 1};
    xcb_create_window(draw_, XCB_COPY_FROM_PARENT, id, screen_->root, x, y, w, h, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(draw_, id);
    // A round trip used only as a barrier. The server handles a client's requests in order, so
    // once this reply is here the window has been created and mapped. The reply belongs to the
    // caller and is freed unread.
    std::free(xcb_get_input_focus_reply(draw_, xcb_get_input_focus(draw_), nullptr));
    return id;
  }

  // Blocks until the answer comes. A failure or a 5 s timeout gives empty content, which the tests
  // notice through the size check or displays.at(0).
  ShareableContent content() {
    std::mutex m;
    std::condition_variable cv;
    std::optional<ShareableContent> result;
    bool finished = false;
    source_->getShareableContent([&](std::optional<ShareableContent> c, CaptureError) {
      std::lock_guard lock(m);
      result = std::move(c);
      finished = true;
      cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait_for(lock, 5s, [&] { return finished; });
    return result.value_or(ShareableContent{});
  }

  // Returns null only when the stream could not be created. A failed start is recorded as a test
  // failure, but the stream is still returned, so callers check the pointer alone.
  std::shared_ptr<CaptureStream> startStream(const CaptureFilter& filter, int w, int h,
                                             std::shared_ptr<Collector> out) {
    StreamConfig config;
    config.width = w;
    config.height = h;
    config.fps = 60;
    auto created = source_->createStream(filter, config, out);
    EXPECT_TRUE(created.stream) << created.error.description;
    if (!created.stream) return nullptr;
    EXPECT_FALSE(waitDone([&](CaptureDone d) { created.stream->start(std::move(d)); }));
    return created.stream;
  }

  void stopStream(const std::shared_ptr<CaptureStream>& s) {
    EXPECT_FALSE(waitDone([&](CaptureDone d) { s->stop(std::move(d)); }));
  }

  // Declared before source_ and therefore destroyed after it, so the sequence outlives the source
  // that was opened on it.
  ThreadSequence capture_{"velmorin.captur"};
  xcb_connection_t* draw_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  std::shared_ptr<X11CaptureSource> source_;
};

TEST_F(CaptureX11Test, TheDisplayPictureShowsWhatWasDrawn) {
  // Covers x from 100 to 163 and y from 50 to 97, the bounds that the pixel checks below rely on.
  xcb_window_t red = window(100, 50, 64, 48, kRed);
  ShareableContent c = content();
  ASSERT_EQ(c.displays.size(), 1u);
  EXPECT_EQ(c.displays[0].bounds, (Rect{0, 0, 640, 480}));
  EXPECT_EQ(source_->mainDisplayBounds(), (Rect{0, 0, 640, 480}));
  bool listed = false;
  for (auto& w : c.windows) {
    if (w.id == red) {
      listed = true;
      EXPECT_EQ(w.frame, (Rect{100, 50, 64, 48}));
    }
  }
  EXPECT_TRUE(listed);

  auto out = std::make_shared<Collector>();
  CaptureFilter filter;
  filter.display = c.displays[0];
  auto stream = startStream(filter, 640, 480, out);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(out->waitFor([](auto& f) { return pictures(f) >= 1; }));
  std::optional<CaptureFrame> frame = lastPicture(out->frames());
  ASSERT_TRUE(frame);
  const Picture& p = *frame->picture;
  EXPECT_EQ(p.width, 640);
  EXPECT_EQ(p.height, 480);
  // One point inside, then the first and last pixels of the window: 100 + 64 - 1 = 163 and 50 + 48
  // - 1 = 97. The two after them lie one column outside on either side and must be the black root.
  EXPECT_EQ(rgbAt(p, 120, 70), kRed);
  EXPECT_EQ(rgbAt(p, 100, 50), kRed);
  EXPECT_EQ(rgbAt(p, 163, 97), kRed);
  EXPECT_EQ(rgbAt(p, 99, 50), 0u);
  EXPECT_EQ(rgbAt(p, 164, 97), 0u);
  ASSERT_TRUE(frame->info);
  EXPECT_EQ(frame->info->contentRect, (Rect{0, 0, 640, 480}));
  EXPECT_EQ(frame->info->boundingRect, (Rect{0, 0, 640, 480}));
  EXPECT_EQ(frame->info->scaleFactor, 1.0);
  stopStream(stream);
  EXPECT_EQ(out->errors(), 0u);
}

TEST_F(CaptureX11Test, AStillScreenGivesIdleFramesAndAChangeAPicture) {
  window(100, 50, 64, 48, kRed);
  ShareableContent c = content();
  auto out = std::make_shared<Collector>();
  CaptureFilter filter;
  filter.display = c.displays.at(0);
  auto stream = startStream(filter, 640, 480, out);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(out->waitFor([](auto& f) { return pictures(f) >= 1 && idles(f) >= 2; }));
  std::size_t before = pictures(out->frames());
  std::size_t idleBefore = idles(out->frames());
  // Three more idle frames at 100 ms each give the stream time in which a needless grab would
  // raise the picture count.
  ASSERT_TRUE(out->waitFor([&](auto& f) { return idles(f) >= idleBefore + 3; }));
  EXPECT_EQ(pictures(out->frames()), before) << "a still screen was grabbed again";

  window(300, 200, 40, 40, kBlue);
  ASSERT_TRUE(out->waitFor([&](auto& f) { return pictures(f) > before; }));
  std::optional<CaptureFrame> frame = lastPicture(out->frames());
  // The middle of the new window, which spans 300 to 339 across and 200 to 239 down.
  EXPECT_EQ(rgbAt(*frame->picture, 320, 220), kBlue);
  stopStream(stream);

  // Nothing follows the stop's completion.
  std::size_t after = out->frames().size();
  window(400, 300, 20, 20, kGreen);
  std::this_thread::sleep_for(300ms);  // long enough for a grab and three idle frames
  EXPECT_EQ(out->frames().size(), after);
}

TEST_F(CaptureX11Test, WhileNobodyWantsAPictureChangesWaitAndTheLatestIsGrabbedAfter) {
  window(100, 50, 64, 48, kRed);
  ShareableContent c = content();
  auto out = std::make_shared<Collector>();
  CaptureFilter filter;
  filter.display = c.displays.at(0);
  auto stream = startStream(filter, 640, 480, out);
  ASSERT_TRUE(stream);
  // Settled: idle frames come only while no change is pending.
  ASSERT_TRUE(out->waitFor([](auto& f) { return pictures(f) >= 1 && idles(f) >= 2; }));
  // Turned off before the counts are taken and before anything is drawn, so that the blue window
  // falls wholly into the time when no picture is wanted.
  out->wanted = false;
  std::size_t before = pictures(out->frames());
  int askedBefore = out->asked.load();
  window(300, 200, 40, 40, kBlue);
  // The stream keeps asking, and grabs nothing meanwhile.
  for (int i = 0; i < 200 && out->asked.load() < askedBefore + 5; ++i) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_GE(out->asked.load(), askedBefore + 5);
  EXPECT_EQ(pictures(out->frames()), before);

  // Drawn while pictures are still unwanted, so the next one has two changes to show.
  window(400, 300, 20, 20, kGreen);
  out->wanted = true;
  ASSERT_TRUE(out->waitFor([&](auto& f) { return pictures(f) > before; }));
  std::optional<CaptureFrame> frame = lastPicture(out->frames());
  // The same picture must hold both windows: the earlier change was kept waiting, not lost, and
  // the grab shows the screen as it is now.
  EXPECT_EQ(rgbAt(*frame->picture, 320, 220), kBlue);
  EXPECT_EQ(rgbAt(*frame->picture, 410, 310), kGreen);
  stopStream(stream);
}

TEST_F(CaptureX11Test, AWindowTargetCropsItsRectangle) {
  xcb_window_t red = window(100, 50, 64, 48, kRed);
  // The red window ends at x = 100 + 64 = 164 and y = 50 + 48 = 98, exactly where these two begin.
  // A crop that is off by one to the right or downwards picks up green or blue.
  window(164, 50, 32, 48, kGreen);  // right next to it
  window(100, 98, 64, 10, kBlue);   // right below it
  ShareableContent c = content();
  CaptureFilter filter;
  filter.kind = CaptureFilter::Kind::Window;
  filter.display = c.displays.at(0);
  for (auto& w : c.windows)
    if (w.id == red) filter.window = w;
  ASSERT_EQ(filter.window.id, red);

  auto out = std::make_shared<Collector>();
  auto stream = startStream(filter, 64, 48, out);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(out->waitFor([](auto& f) { return pictures(f) >= 1; }));
  std::optional<CaptureFrame> frame = lastPicture(out->frames());
  const Picture& p = *frame->picture;
  ASSERT_EQ(p.width, 64);
  ASSERT_EQ(p.height, 48);
  // Wrong pixels are counted and checked once, so a bad crop gives one failure with a number
  // instead of up to 64 × 48 = 3072 of them.
  int wrong = 0;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) wrong += rgbAt(p, x, y) != kRed;
  EXPECT_EQ(wrong, 0);
  // The bounding rectangle is in root coordinates and keeps the window's position; the content
  // rectangle is in the picture's own and starts at 0, 0.
  EXPECT_EQ(frame->info->boundingRect, (Rect{100, 50, 64, 48}));
  EXPECT_EQ(frame->info->contentRect, (Rect{0, 0, 64, 48}));
  stopStream(stream);
}

TEST_F(CaptureX11Test, PicturesAreScaledToTheOutputSize) {
  window(100, 50, 64, 48, kRed);
  ShareableContent c = content();
  CaptureFilter filter;
  filter.display = c.displays.at(0);
  auto out = std::make_shared<Collector>();
  auto stream = startStream(filter, 320, 240, out);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(out->waitFor([](auto& f) { return pictures(f) >= 1; }));
  // Keeps the picture after the temporary frame is gone, since `p` is still read once the stream
  // has stopped.
  PicturePtr shot = lastPicture(out->frames())->picture;
  const Picture& p = *shot;
  EXPECT_EQ(p.width, 320);
  EXPECT_EQ(p.height, 240);
  // At half size this point stands for (132, 74) on the screen, the middle of the red window. The
  // next one, (20, 20), stands for (40, 40), which is bare root.
  EXPECT_EQ(rgbAt(p, 66, 37), kRed);
  EXPECT_EQ(rgbAt(p, 20, 20), 0u);
  stopStream(stream);

  // And a grabbed picture makes a JPEG file.
  TurboJpegEncoder jpeg;
  auto bytes = jpeg.encode(p, 0.6);
  ASSERT_TRUE(bytes);
  ASSERT_GT(bytes->size(), 4u);
  // FF D8 is the marker that every JPEG file starts with. The casts are needed because a plain
  // char may be signed, and 0xFF would then read as -1.
  EXPECT_EQ(static_cast<unsigned char>((*bytes)[0]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>((*bytes)[1]), 0xD8);
  // The 0 to 1 quality becomes a percentage, 0.35 giving 35, but with a floor of 1 because
  // TurboJPEG accepts 1 to 100.
  EXPECT_EQ(TurboJpegEncoder::turboQuality(0), 1);
  EXPECT_EQ(TurboJpegEncoder::turboQuality(0.35), 35);
  EXPECT_EQ(TurboJpegEncoder::turboQuality(1), 100);
}

}  // namespace
}  // namespace kestrova
