// The EWMH window services and the tracker on a real X server: a private
// Xvfb (display :152 to :159) with openbox, and a test window made here.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/randr.h>

#include <cmath>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/thread_sequence.h"
#include "platform/linux/capture_source_x11.h"
#include "platform/linux/window_services_ewmh.h"
#include "screen/fitter.h"
#include "screen/tracker.h"
#include "tests/support/fake_clock.h"
#include "tests/support/manual_sequence.h"
#include "tests/support/private_desktop.h"

extern char** environ;

namespace kestrova {

void PrintTo(const Rect& r, std::ostream* os) {
  *os << "{" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << "}";
}

namespace {

using namespace std::chrono_literals;

using test::spawnProcess;
using test::terminateProcess;
using test::waitUntil;

bool samePoint(std::optional<Point> a, Point b) { return a && a->x == b.x && a->y == b.y; }

// One Xvfb + openbox for the whole suite.
class Desktop : public ::testing::Environment {
 public:
  void SetUp() override {
    desktop_ = std::make_unique<test::PrivateDesktop>(152, 159);
    display_ = desktop_->display();
    wmReady_ = desktop_->windowManagerReady();
  }
  void TearDown() override { desktop_.reset(); }

  static inline std::string display_;
  static inline bool wmReady_ = false;

 private:
  std::unique_ptr<test::PrivateDesktop> desktop_;
};

// A plain top-level window owned by this process, without size hints, so
// that the window manager gives it exactly the sizes asked for.
class TestWindow {
 public:
  explicit TestWindow(const std::string& display, int x, int y, int w, int h) {
    conn_ = xcb_connect(display.c_str(), nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    id_ = xcb_generate_id(conn_);
    uint32_t values[] = {screen->white_pixel};
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, id_, screen->root, int16_t(x), int16_t(y),
                      uint16_t(w), uint16_t(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL, values);
    uint32_t pid = uint32_t(getpid());
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, id_, test::internAtom(conn_, "_NET_WM_PID"),
                        XCB_ATOM_CARDINAL, 32, 1, &pid);
    xcb_atom_t normal = test::internAtom(conn_, "_NET_WM_WINDOW_TYPE_NORMAL");
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, id_,
                        test::internAtom(conn_, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1,
                        &normal);
    const char title[] = "kestrova windows test";
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, id_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        sizeof title - 1, title);
    const char cls[] = "kestrova-test\0KestrovaTest";
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, id_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        sizeof cls, cls);
    xcb_map_window(conn_, id_);
    xcb_flush(conn_);
  }
  ~TestWindow() {
    xcb_destroy_window(conn_, id_);
    xcb_flush(conn_);
    xcb_disconnect(conn_);
  }
  void activate() {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = id_;
    m.type = test::internAtom(conn_, "_NET_ACTIVE_WINDOW");
    m.data.data32[0] = 2;  // source: a pager
    xcb_send_event(conn_, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&m));
    xcb_flush(conn_);
  }
  // Drains the events the window manager sends the window, which nobody reads.
  void drain() {
    while (xcb_generic_event_t* e = xcb_poll_for_event(conn_)) std::free(e);
  }
  std::uint32_t id() const { return id_; }

 private:
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t id_ = 0;
};

class RecordingGrabber final : public Grabber {
 public:
  void show(const CaptureTarget& t) override { shown.push_back(t); }
  void stop() override { ++stops; }
  std::vector<CaptureTarget> shown;
  int stops = 0;
};

class WindowsEwmhTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Desktop::display_.empty()) GTEST_SKIP() << "no free display :152-:159 for Xvfb";
    ASSERT_TRUE(Desktop::wmReady_) << "openbox did not start";
    std::string error;
    services = WindowServicesEwmh::connect(Desktop::display_.c_str(), &error);
    ASSERT_TRUE(services) << error;
    window = std::make_unique<TestWindow>(Desktop::display_, 100, 120, 600, 400);
    // Managed and active. openbox focuses new normal windows, except those
    // mapped while it is still starting; then ask as a pager would.
    int polls = 0;
    ASSERT_TRUE(waitUntil([&] {
      window->drain();
      if (services->focusedWindow(getpid()).has_value() && entry().has_value()) return true;
      if (++polls % 10 == 0) window->activate();
      return false;
    })) << "the test window never became the active window";
  }
  void TearDown() override { window.reset(); }

  std::optional<WindowEntry> entry() {
    auto list = services->onScreenWindows();
    if (!list) return std::nullopt;
    for (const WindowEntry& e : *list)
      if (e.number == window->id()) return e;
    return std::nullopt;
  }
  WindowElement element() const { return {window->id()}; }
  bool settlesAt(Point origin, Size size) {
    return waitUntil([&] {
      window->drain();
      return samePoint(services->position(element()), origin) &&
             services->size(element()) == std::optional<Size>(size);
    });
  }

  std::unique_ptr<WindowServicesEwmh> services;
  std::unique_ptr<TestWindow> window;
};

TEST_F(WindowsEwmhTest, ListShowsTheWindowWithPidAndFrame) {
  std::optional<WindowEntry> e = entry();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->ownerPid, getpid());
  EXPECT_EQ(e->layer, 0);
  EXPECT_FALSE(e->alpha.has_value());
  ASSERT_TRUE(e->bounds);
  EXPECT_EQ(e->bounds->w, 600);
  EXPECT_EQ(e->bounds->h, 400);
  // The list's bounds are the client area; position() is its outer frame.
  std::optional<Point> outer = services->position(element());
  ASSERT_TRUE(outer);
  EXPECT_LE(outer->x, e->bounds->x);
  EXPECT_LT(outer->y, e->bounds->y) << "openbox puts a title bar above";

  // Front to back: the active window is first.
  auto list = services->onScreenWindows();
  ASSERT_TRUE(list && !list->empty());
  EXPECT_EQ(list->front().number, window->id());

  EXPECT_EQ(services->mainDisplayBounds(), (Rect{0, 0, 1440, 900}));
  EXPECT_EQ(services->isStandardWindow(element()), true);
  EXPECT_EQ(services->isFullScreen(element()), false);
  EXPECT_EQ(services->isMinimised(element()), false);
  EXPECT_EQ(services->mainWindow(getpid()), element());
}

TEST_F(WindowsEwmhTest, ActiveWindowsPidIsTheFrontApp) {
  EXPECT_EQ(services->frontmostPid(), getpid());
  EXPECT_EQ(services->focusedWindow(getpid()), element());
  EXPECT_EQ(services->focusedWindow(getpid() + 1), std::nullopt);
}

TEST_F(WindowsEwmhTest, OpacityIsTheAlpha) {
  xcb_connection_t* c = xcb_connect(Desktop::display_.c_str(), nullptr);
  uint32_t half = 0x7FFFFFFF;
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window->id(),
                      test::internAtom(c, "_NET_WM_WINDOW_OPACITY"), XCB_ATOM_CARDINAL, 32, 1,
                      &half);
  xcb_flush(c);
  EXPECT_TRUE(waitUntil([&] {
    std::optional<WindowEntry> e = entry();
    return e && e->alpha && *e->alpha > 0.49 && *e->alpha < 0.51;
  }));
  xcb_disconnect(c);
}

TEST_F(WindowsEwmhTest, SettingAFrameMovesAndResizesIt) {
  services->setSize(element(), {500, 300});
  services->setPosition(element(), {40, 60});
  services->setSize(element(), {500, 300});
  EXPECT_TRUE(settlesAt({40, 60}, {500, 300}));
  // The size is the outer frame's: the client area is smaller by the title
  // bar, and the whole frame is where it was asked to be.
  std::optional<WindowEntry> e = entry();
  ASSERT_TRUE(e && e->bounds);
  Size d = services->decorations(element());
  EXPECT_GT(d.h, 0) << "openbox puts a title bar above";
  EXPECT_EQ(e->bounds->w, 500 - d.w);
  EXPECT_EQ(e->bounds->h, 300 - d.h);
  EXPECT_GE(e->bounds->x, 40);
  EXPECT_GT(e->bounds->y, 60);
  EXPECT_LE(e->bounds->x + e->bounds->w, 540);
  EXPECT_LE(e->bounds->y + e->bounds->h, 360);
}

TEST_F(WindowsEwmhTest, ScreensGiveTheWholeDisplayWithoutPanels) {
  std::vector<ScreenInfo> screens = services->screens();
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_EQ(screens[0].frame, (Rect{0, 0, 1440, 900}));
  EXPECT_EQ(screens[0].visibleFrame, (Rect{0, 0, 1440, 900}));
}

TEST_F(WindowsEwmhTest, TrackerTargetsTheActiveWindowAndFitsItOnce) {
  test::FakeClock clock;
  test::ManualSequence main(clock);
  RecordingGrabber grab;
  Fitter fitter(*services, *services);
  Tracker tracker(main, grab, fitter, *services, *services, /*ownPid=*/0);
  ASSERT_FALSE(tracker.desk());
  ASSERT_TRUE(tracker.fit());

  std::optional<Point> before = services->position(element());
  std::optional<Size> beforeSize = services->size(element());
  ASSERT_TRUE(before && beforeSize);

  tracker.start();
  main.runUntilIdle();
  ASSERT_EQ(fitter.saved().size(), 1u);
  // 1440 × 900 with no panel: a picture of 429 × 814, centred, its frame 4
  // points from the top.
  EXPECT_EQ(fitter.targetFrame(), (Rect{506, 4, 429, 814}));
  Size d = services->decorations(element());
  EXPECT_GT(d.h, 0) << "openbox puts a title bar above";
  Rect t = fitter.targetFrame(d);
  EXPECT_EQ(t, (Rect{std::round((1440 - 429 - d.w) / 2), 4, 429 + d.w, 814 + d.h}));
  ASSERT_TRUE(settlesAt({t.x, t.y}, {t.w, t.h}));

  main.advance(350ms);
  std::optional<WindowEntry> e = entry();
  ASSERT_TRUE(e && e->bounds);
  ASSERT_FALSE(grab.shown.empty());
  EXPECT_EQ(grab.shown.back(), CaptureTarget::ofWindow(window->id(), *e->bounds));
  EXPECT_EQ(e->bounds->w, 429);
  EXPECT_EQ(e->bounds->h, 814);

  // Moved by hand: later ticks leave it where it is.
  services->setPosition(element(), {20, 30});
  ASSERT_TRUE(settlesAt({20, 30}, {t.w, t.h}));
  main.advance(350ms * 3);
  window->drain();
  EXPECT_TRUE(samePoint(services->position(element()), {20, 30}));
  EXPECT_EQ(fitter.saved().size(), 1u);

  // Stop restores the frame from before.
  tracker.stop();
  main.runUntilIdle();
  EXPECT_EQ(grab.stops, 1);
  EXPECT_TRUE(settlesAt(*before, *beforeSize));
}

TEST_F(WindowsEwmhTest, ThisProgramInFrontGivesTheDisplay) {
  test::FakeClock clock;
  test::ManualSequence main(clock);
  RecordingGrabber grab;
  Fitter fitter(*services, *services);
  Tracker tracker(main, grab, fitter, *services, *services, /*ownPid=*/getpid());
  EXPECT_EQ(tracker.currentTarget(), CaptureTarget::display({0, 0, 1440, 900}));
  EXPECT_TRUE(fitter.saved().empty());
}

// Where the capture delivers, kept for the test to read.
class FrameCatcher final : public CaptureStreamOutput {
 public:
  void streamFrame(const CaptureFrame& frame) override {
    if (frame.picture && !got_.exchange(true)) first.set_value(frame);
  }
  void streamStopped(const CaptureError&) override {}
  std::promise<CaptureFrame> first;

 private:
  std::atomic<bool> got_{false};
};

// A monitor as `xrandr --setmonitor` makes it, without outputs. Sent by
// hand: libxcb 1.15's xcb_randr_set_monitor sends a request of the wrong
// length, and the server drops the connection.
void setMonitor(xcb_connection_t* c, xcb_window_t root, const char* name, bool primary, int x,
                int y, int w, int h) {
  struct {
    std::uint8_t major = 0, minor = XCB_RANDR_SET_MONITOR;
    std::uint16_t length = 0;  // filled in by xcb
    std::uint32_t window = 0;
    xcb_randr_monitor_info_t info{};
  } request;
  request.window = root;
  xcb_randr_monitor_info_t& m = request.info;
  m.name = test::internAtom(c, name);
  m.primary = primary;
  m.x = std::int16_t(x);
  m.y = std::int16_t(y);
  m.width = std::uint16_t(w);
  m.height = std::uint16_t(h);
  m.width_in_millimeters = std::uint32_t(w / 4);
  m.height_in_millimeters = std::uint32_t(h / 4);
  iovec parts[4] = {};
  parts[2] = {&request, sizeof request};
  xcb_protocol_request_t kind{2, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
  xcb_void_cookie_t cookie{xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &kind)};
  xcb_generic_error_t* error = xcb_request_check(c, cookie);
  EXPECT_EQ(error, nullptr) << "SetMonitor " << name << " failed";
  EXPECT_FALSE(xcb_connection_has_error(c));
  std::free(error);
}

// Two monitors side by side with the primary one on the right, so the main
// display does not start at the root's origin: the window list, the screens,
// the capture's content and its pictures all use the same frame, the one
// posted input uses (root pixels).
TEST(TwoDisplaysTest, WindowsScreensAndCaptureShareOneFrame) {
  test::PrivateDesktop desktop(152, 159, "2400x1080x24");
  if (desktop.display().empty()) GTEST_SKIP() << "no free display :152-:159 for Xvfb";
  ASSERT_TRUE(desktop.windowManagerReady());
  xcb_connection_t* c = xcb_connect(desktop.display().c_str(), nullptr);
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  free(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
  setMonitor(c, root, "LEFT", false, 0, 0, 960, 1080);
  setMonitor(c, root, "RIGHT", true, 960, 0, 1440, 1080);
  const Rect main{960, 0, 1440, 1080};

  std::string error;
  auto services = WindowServicesEwmh::connect(desktop.display().c_str(), &error);
  ASSERT_TRUE(services) << error;
  ThreadSequence capture("test.capture");
  auto source = X11CaptureSource::open(capture, {desktop.display()}, &error);
  ASSERT_TRUE(source) << error;
  EXPECT_EQ(services->mainDisplayBounds(), main);
  EXPECT_EQ(source->mainDisplayBounds(), main);
  std::vector<ScreenInfo> screens = services->screens();
  ASSERT_EQ(screens.size(), 1u);
  Fitter fitter(*services, *services);
  // 429 x 814 centred on the right-hand display, 4 points from its top.
  EXPECT_EQ(fitter.targetFrame(), (Rect{960 + 506, 4, 429, 814}));

  TestWindow window(desktop.display(), 1200, 300, 400, 300);
  std::optional<Rect> listed;
  int polls = 0;
  ASSERT_TRUE(waitUntil([&] {
    window.drain();
    // The window manager places new windows where it likes, possibly after
    // our move: wait until it sits where it was put, on the right-hand display.
    if (++polls % 10 == 1) services->setPosition({window.id()}, {1200, 300});
    auto list = services->onScreenWindows();
    for (const WindowEntry& e : list.value_or(std::vector<WindowEntry>{})) {
      bool placed = e.bounds && e.bounds->x >= 1200 && e.bounds->x <= 1210 && e.bounds->y >= 300 &&
                    e.bounds->y <= 340;
      if (e.number == window.id() && placed) listed = e.bounds;
    }
    return listed.has_value();
  })) << "the window never showed on the right-hand display";

  std::promise<std::optional<ShareableContent>> answer;
  source->getShareableContent([&](std::optional<ShareableContent> content, CaptureError) {
    answer.set_value(std::move(content));
  });
  std::optional<ShareableContent> content = answer.get_future().get();
  ASSERT_TRUE(content);
  ASSERT_EQ(content->displays.size(), 1u);
  EXPECT_EQ(content->displays[0].bounds, main);
  EXPECT_EQ(content->screenArea, (Rect{0, 0, 2400, 1080}));
  auto it = std::find_if(content->windows.begin(), content->windows.end(),
                         [&](const ShareableWindow& w) { return w.id == window.id(); });
  ASSERT_NE(it, content->windows.end());
  EXPECT_EQ(it->frame, *listed);

  // The display picture is the right-hand display: the white window sits in
  // it where the window list says, on the black root.
  CaptureFilter filter;
  filter.display = content->displays[0];
  StreamConfig config;
  config.width = 1440;
  config.height = 1080;
  auto catcher = std::make_shared<FrameCatcher>();
  auto frame = catcher->first.get_future();
  auto created = source->createStream(filter, config, catcher);
  ASSERT_TRUE(created.stream) << created.error.description;
  std::promise<void> started;
  created.stream->start([&](std::optional<CaptureError>) { started.set_value(); });
  started.get_future().wait();
  ASSERT_EQ(frame.wait_for(10s), std::future_status::ready);
  CaptureFrame got = frame.get();
  ASSERT_TRUE(got.info && got.info->boundingRect);
  EXPECT_EQ(*got.info->boundingRect, main);
  auto white = [&](double x, double y) {
    const std::uint8_t* p = got.picture->row(int(y - main.y)) + 4 * int(x - main.x);
    return p[0] == 0xff && p[1] == 0xff && p[2] == 0xff;
  };
  EXPECT_TRUE(white(listed->x + 10, listed->y + 10));
  EXPECT_FALSE(white(listed->x - 10, listed->y + 10));
  std::promise<void> stopped;
  created.stream->stop([&](std::optional<CaptureError>) { stopped.set_value(); });
  stopped.get_future().wait();
  xcb_disconnect(c);
}

}  // namespace
}  // namespace kestrova

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new kestrova::Desktop);
  return RUN_ALL_TESTS();
}
