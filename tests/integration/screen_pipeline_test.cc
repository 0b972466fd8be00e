// The whole screen pipeline on a private X desktop, through the program's
// own wiring and real WebSocket viewers: video that starts with its stream
// description and a key frame, JPEG with and without acknowledgements, and
// the view following the active window, fitted once to the phone's shape.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <boost/json/parse.hpp>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "access/pairing.h"
#include "app/phone_stack.h"
#include "app/screen_backends.h"
#include "app/screen_stack.h"
#include "app/viewer_presence.h"
#include "base/base64.h"
#include "base/io_runtime.h"
#include "control/control.h"
#include "platform/linux/desktop_backends.h"
#include "platform/linux/transport_asio.h"
#include "screen/hidden_areas.h"
#include "server/hub.h"
#include "server/phone_server.h"
#include "tests/support/loopback_phones.h"
#include "tests/support/memory_preferences.h"
#include "tests/support/private_desktop.h"
#include "tests/support/recording_event_poster.h"
#include "tests/support/temp_folder.h"
#include "tests/support/ws_test_client.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

// A normal top-level window of this process that keeps changing colour, so
// the screen is never still.
class BusyWindow {
 public:
  explicit BusyWindow(const std::string& display) {
    // The window must not count as this program's own, which runs in this
    // process: its owner is whoever made the connection.
    c_ = test::connectAsAnotherProcess(display);
    if (!c_) c_ = xcb_connect(display.c_str(), nullptr);
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    id_ = xcb_generate_id(c_);
    std::uint32_t values[] = {s->white_pixel};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, id_, s->root, 300, 200, 800, 500, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual, XCB_CW_BACK_PIXEL, values);
    std::uint32_t pid = static_cast<std::uint32_t>(getpid()) + 1;  // not this program's own
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id_, test::internAtom(c_, "_NET_WM_PID"),
                        XCB_ATOM_CARDINAL, 32, 1, &pid);
    xcb_atom_t normal = test::internAtom(c_, "_NET_WM_WINDOW_TYPE_NORMAL");
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id_, test::internAtom(c_, "_NET_WM_WINDOW_TYPE"),
                        XCB_ATOM_ATOM, 32, 1, &normal);
    xcb_map_window(c_, id_);
    xcb_flush(c_);
    // Make it the active window once the window manager has taken it.
    test::waitUntil([&] { return activeIsUs(s->root); });
    gc_ = xcb_generate_id(c_);
    xcb_create_gc(c_, gc_, id_, 0, nullptr);
    xcb_flush(c_);
    painter_ = std::thread([this] {
      std::uint32_t colour = 0;
      while (!stop_) {
        colour += 0x030507;
        std::uint32_t v[] = {colour & 0xFFFFFF};
        xcb_change_gc(c_, gc_, XCB_GC_FOREGROUND, v);
        xcb_rectangle_t r{0, 0, 2000, 2000};
        xcb_poly_fill_rectangle(c_, id_, gc_, 1, &r);
        xcb_flush(c_);
        std::this_thread::sleep_for(15ms);
      }
    });
  }
  ~BusyWindow() {
    holdStill();
    xcb_disconnect(c_);
  }
  // Stops painting: from now on the screen changes only when the program
  // or the window manager changes it.
  void holdStill() {
    stop_ = true;
    if (painter_.joinable()) painter_.join();
  }
  bool activeIsUs(xcb_window_t root) {
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = id_;
    m.type = test::internAtom(c_, "_NET_ACTIVE_WINDOW");
    m.data.data32[0] = 2;  // source: a pager
    xcb_send_event(c_, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&m));
    auto* r = xcb_get_property_reply(
        c_,
        xcb_get_property(c_, 0, root, test::internAtom(c_, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW,
                         0, 1),
        nullptr);
    bool us = r && xcb_get_property_value_length(r) == 4 &&
              *static_cast<xcb_window_t*>(xcb_get_property_value(r)) == id_;
    std::free(r);
    while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) std::free(e);
    return us;
  }

  // The window's inside size as the server has it now.
  std::pair<int, int> size() {
    auto* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, id_), nullptr);
    std::pair<int, int> out{g ? g->width : 0, g ? g->height : 0};
    std::free(g);
    return out;
  }

 private:
  xcb_connection_t* c_;
  xcb_window_t id_ = 0;
  xcb_gcontext_t gc_ = 0;
  std::atomic<bool> stop_{false};
  std::thread painter_;
};

// The next binary frame, answering text frames' arrival by skipping them.
std::optional<Bytes> nextBinary(test::WsTestClient& c, std::vector<std::string>* texts = nullptr) {
  for (;;) {
    auto frame = c.nextFrame();
    if (!frame) return std::nullopt;
    if (frame->first == 2) return frame->second;
    if (texts && frame->first == 1) texts->push_back(frame->second);
  }
}

// The picture's aspect that a `vcfg` text describes; 0 for anything else.
double aspectOf(const std::string& vcfg) {
  if (vcfg.rfind(R"({"t":"vcfg")", 0) != 0) return 0;
  auto c = json::parse(vcfg).as_object();
  return double(c["w"].as_int64()) / double(c["h"].as_int64());
}

// Reads frames, acknowledging pictures, until the latest stream description
// (starting from `described`) has the `wanted` aspect or 10 s have passed;
// returns that latest aspect.
double nextDescribedAspect(test::WsTestClient& viewer, double wanted, double described = 0) {
  double aspect = described;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::abs(aspect - wanted) > 0.02 && std::chrono::steady_clock::now() < deadline) {
    auto frame = viewer.nextFrame();
    if (!frame) break;
    if (frame->first == 2) viewer.sendText(R"({"t":"ack"})");
    if (frame->first == 1 && aspectOf(frame->second) > 0) aspect = aspectOf(frame->second);
  }
  return aspect;
}

// Puts the pointer at root point (x, y), as a person moving the mouse would.
void warpPointer(const std::string& display, int x, int y) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_warp_pointer(c, XCB_NONE, root, 0, 0, 0, 0, std::int16_t(x), std::int16_t(y));
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // done on the server
  xcb_disconnect(c);
}

class ScreenPipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop = std::make_unique<test::PrivateDesktop>(160, 169, "1920x1080x24");
    if (desktop->display().empty()) GTEST_SKIP() << "no free display :160-:169";
    ASSERT_TRUE(desktop->windowManagerReady());
    setenv("DISPLAY", desktop->display().c_str(), 1);
    window = std::make_unique<BusyWindow>(desktop->display());

    PhoneStack::Environment env = test::loopbackPhones(folder.path(), io, transport, prefs);
    env.main = main;
    env.relayPort = 0;
    env.poster = &poster;
    phones = std::make_unique<PhoneStack>(std::move(env));
    runOnMain([&] { phones->load(); });
    // The screen stack is made and driven on the main sequence, as in the program.
    std::string error;
    auto backends = DesktopBackends::open(desktop->display(), &error);
    ASSERT_TRUE(backends) << error;
    runOnMain([&] {
      ScreenStack::Environment screenEnv;
      screenEnv.main = main;
      screenEnv.hub = phones->hub();
      screenEnv.fanout = phones->fanout();
      screenEnv.clock = &systemClock();
      takeScreenBackends(*backends, screenEnv);
      screens = std::make_unique<ScreenStack>(std::move(screenEnv));
      phones->control()->setView(screens->viewSettings());
      hubPresence = std::make_unique<HubPresence>(*phones->hub());
      ViewerPresence::Parts parts;
      parts.hub = hubPresence.get();
      parts.tracking = screens.get();
      presence = std::make_unique<ViewerPresence>(*main, std::move(parts));
      phones->hub()->onClientsChanged = [this](std::size_t n) { presence->clientsChanged(n); };
    });
    ASSERT_TRUE(screens->available());
    ASSERT_FALSE(phones->listen({"127.0.0.1"}, 0));
    port = phones->server().listeners()[0]->port();
    key = phones->pairing()->ownerToken();
  }
  void TearDown() override {
    if (!phones) return;
    // As the program shuts down: viewers reach the screen stack through the
    // hub on the pool, and the hub's timers run on the main strand, so both
    // stop before the stack goes. The stopped main strand is this thread's now.
    phones->stop();
    io.stop();
    // What is still queued on the pool runs when it goes and must find no
    // screen stack to call.
    phones->hub()->onClientsChanged = nullptr;
    phones->control()->setView(nullptr);
    presence.reset();
    screens.reset();
    window.reset();
  }
  void runOnMain(std::function<void()> task) {
    std::promise<void> done;
    main->post([&] {
      task();
      done.set_value();
    });
    done.get_future().wait();
  }

  std::unique_ptr<test::PrivateDesktop> desktop;
  std::unique_ptr<BusyWindow> window;
  test::TempFolder folder;
  IoRuntime io{2};
  AsioTransport transport{io.context()};
  std::shared_ptr<Sequence> main = io.makeStrand();
  test::MemoryPreferences prefs;
  test::RecordingEventPoster poster;
  std::unique_ptr<PhoneStack> phones;
  std::unique_ptr<ScreenStack> screens;
  std::unique_ptr<HubPresence> hubPresence;
  std::unique_ptr<ViewerPresence> presence;
  std::uint16_t port = 0;
  std::string key;
};

TEST_F(ScreenPipeline, VideoViewerGetsTheDescriptionThenAKeyFrameOfTheFittedWindow) {
  test::WsTestClient viewer(port);
  ASSERT_NE(viewer.upgrade("/ws?k=" + key).find("101"), std::string::npos);
  viewer.sendText(R"({"t":"video","on":true})");
  std::vector<std::string> texts;
  // Pictures sent while it was still a JPEG viewer may come first.
  auto first = nextBinary(viewer, &texts);
  while (first && (*first)[0] != 1) {
    viewer.sendText(R"({"t":"ack"})");
    texts.clear();
    first = nextBinary(viewer, &texts);
  }
  ASSERT_TRUE(first);
  std::string vcfg;
  for (const auto& t : texts) {
    if (t.rfind(R"({"t":"vcfg")", 0) == 0) vcfg = t;
  }
  ASSERT_FALSE(vcfg.empty()) << "no vcfg before the first packet";
  auto config = json::parse(vcfg).as_object();
  std::string codec(config["codec"].as_string());
  std::string avcC = base64Decode(std::string(config["desc"].as_string())).value_or("");
  ASSERT_GT(avcC.size(), 8u);
  char expected[16];
  std::snprintf(expected, sizeof expected, "avc1.%02x%02x%02x", (unsigned char)avcC[1],
                (unsigned char)avcC[2], (unsigned char)avcC[3]);
  EXPECT_EQ(codec, expected);
  // The SPS inside the record carries the same profile, constraints and level.
  std::size_t spsLength = (std::size_t((unsigned char)avcC[6]) << 8) | (unsigned char)avcC[7];
  ASSERT_GE(avcC.size(), 8 + spsLength);
  EXPECT_EQ(avcC.substr(9, 3), avcC.substr(1, 3));

  const Bytes& packet = *first;
  ASSERT_GT(packet.size(), 14u);
  EXPECT_EQ(packet[0], 1);
  EXPECT_EQ(packet[1] & 1, 1) << "the first packet is a key frame";
  // Length-prefixed NAL units fill the packet exactly, and one is an IDR slice.
  bool idr = false;
  std::size_t at = 10;
  while (at + 4 <= packet.size()) {
    std::size_t n = (std::size_t((unsigned char)packet[at]) << 24) |
                    (std::size_t((unsigned char)packet[at + 1]) << 16) |
                    (std::size_t((unsigned char)packet[at + 2]) << 8) |
                    (unsigned char)packet[at + 3];
    ASSERT_GT(n, 0u);
    ASSERT_LE(at + 4 + n, packet.size());
    idr = idr || (packet[at + 4] & 0x1F) == 5;
    at += 4 + n;
  }
  EXPECT_EQ(at, packet.size());
  EXPECT_TRUE(idr);

  // The view is the active window, fitted once to the phone's default
  // shape (390 x 740 points). The window manager may apply the fit before the
  // first picture, and then the first description has that shape already;
  // otherwise the stream is described anew with it.
  viewer.sendText(R"({"t":"ack"})");
  double aspect = nextDescribedAspect(viewer, 390.0 / 740.0, aspectOf(vcfg));
  EXPECT_NEAR(aspect, 390.0 / 740.0, 0.02);
  auto fitted = window->size();
  EXPECT_NEAR(double(fitted.first) / fitted.second, 390.0 / 740.0, 0.02);

  for (int i = 0; i < 5; ++i) {
    auto more = nextBinary(viewer);
    ASSERT_TRUE(more);
    EXPECT_EQ((*more)[0], 1);
    viewer.sendText(R"({"t":"ack"})");
  }
  EXPECT_EQ(window->size(), fitted) << "fitted once, not again";

  // With nothing on the screen changing, each change of what is shown still
  // brings its picture at once: the display, then the fitted window again.
  window->holdStill();
  viewer.sendText(R"({"t":"prefs","fit":true,"desk":true})");
  EXPECT_NEAR(nextDescribedAspect(viewer, 1920.0 / 1080.0), 1920.0 / 1080.0, 0.02);
  viewer.sendText(R"({"t":"prefs","fit":true,"desk":false})");
  EXPECT_NEAR(nextDescribedAspect(viewer, 390.0 / 740.0), 390.0 / 740.0, 0.02);
}

TEST_F(ScreenPipeline, PreferencesAndViewportChangeWhatIsShown) {
  test::WsTestClient viewer(port);
  ASSERT_NE(viewer.upgrade("/ws?k=" + key).find("101"), std::string::npos);
  viewer.sendText(R"({"t":"video","on":true})");
  EXPECT_NEAR(nextDescribedAspect(viewer, 390.0 / 740.0), 390.0 / 740.0, 0.02);

  // The whole display while the desk is asked for.
  viewer.sendText(R"({"t":"prefs","fit":true,"desk":true})");
  EXPECT_NEAR(nextDescribedAspect(viewer, 1920.0 / 1080.0), 1920.0 / 1080.0, 0.02);

  // Back to the window, fitted anew to a landscape viewport.
  viewer.sendText(R"({"t":"viewport","w":600,"h":400})");
  viewer.sendText(R"({"t":"prefs"})");
  EXPECT_NEAR(nextDescribedAspect(viewer, 1.5), 1.5, 0.02);
  auto fitted = window->size();
  EXPECT_NEAR(double(fitted.first) / fitted.second, 1.5, 0.02);
}

TEST_F(ScreenPipeline, HelloGivesThePointerAsFractionsOfTheCapturedArea) {
  // Before any viewer the captured area is the whole 1920 x 1080 display.
  warpPointer(desktop->display(), 480, 270);
  const HelloFacts& facts = phones->hub()->facts;
  Point before = facts.cursor ? facts.cursor() : Point{0.5, 0.5};
  EXPECT_DOUBLE_EQ(before.x, 0.25);
  EXPECT_DOUBLE_EQ(before.y, 0.25);

  // Read on the viewer's queue when it connects. The top-left corner of the
  // screen is 0, 0 whatever part of it is being shown.
  warpPointer(desktop->display(), 0, 0);
  test::WsTestClient viewer(port);
  ASSERT_NE(viewer.upgrade("/ws?k=" + key).find("101"), std::string::npos);
  std::optional<json::object> hello;
  while (!hello) {
    auto frame = viewer.nextFrame();
    ASSERT_TRUE(frame);
    if (frame->first == 1 && frame->second.rfind(R"({"t":"hello")", 0) == 0)
      hello = json::parse(frame->second).as_object();
  }
  EXPECT_EQ((*hello)["cx"].to_number<double>(), 0.0);
  EXPECT_EQ((*hello)["cy"].to_number<double>(), 0.0);
}

TEST_F(ScreenPipeline, JpegViewersWithAndWithoutAcknowledgements) {
  test::WsTestClient silent(port);
  ASSERT_NE(silent.upgrade("/ws?k=" + key).find("101"), std::string::npos);
  for (int i = 0; i < 3; ++i) {
    auto jpeg = nextBinary(silent);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->substr(0, 2), "\xff\xd8");
  }

  test::WsTestClient careful(port, 2);
  ASSERT_NE(careful.upgrade("/ws?k=" + key).find("101"), std::string::npos);
  ASSERT_TRUE(nextBinary(careful));
  // The program counts its 2 s from the acknowledgement, which it reads
  // after this moment, however late the next picture arrives here.
  auto started = std::chrono::steady_clock::now();
  careful.sendText(R"({"t":"ack"})");
  ASSERT_TRUE(nextBinary(careful));  // one outstanding now, left unanswered
  // The screen keeps changing, yet nothing more comes before the 2 s timeout.
  auto third = nextBinary(careful);
  if (third) {
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1900ms);
  }
}

// The color of the JPEG picture at fractions (fx, fy) of its size, as R, G, B.
std::optional<std::array<int, 3>> colorAt(const Bytes& jpeg, double fx, double fy) {
  tjhandle tj = tjInitDecompress();
  auto* bytes = reinterpret_cast<const unsigned char*>(jpeg.data());
  int w = 0, h = 0, sub = 0, space = 0;
  std::vector<unsigned char> rgb;
  bool ok = tjDecompressHeader3(tj, bytes, jpeg.size(), &w, &h, &sub, &space) == 0;
  if (ok) {
    rgb.resize(std::size_t(w) * h * 3);
    ok = tjDecompress2(tj, bytes, jpeg.size(), rgb.data(), w, 0, h, TJPF_RGB, 0) == 0;
  }
  tjDestroy(tj);
  if (!ok) return std::nullopt;
  std::size_t i = (std::size_t(fy * h) * w + std::size_t(fx * w)) * 3;
  return std::array<int, 3>{rgb[i], rgb[i + 1], rgb[i + 2]};
}

bool isHiddenGray(const std::array<int, 3>& c) {
  return std::all_of(c.begin(), c.end(), [](int v) { return std::abs(v - kHiddenGray[0]) <= 6; });
}

TEST_F(ScreenPipeline, JpegViewersSeeTheHiddenPlacesGray) {
  test::WsTestClient viewer(port);
  ASSERT_NE(viewer.upgrade("/ws?k=" + key).find("101"), std::string::npos);
  ASSERT_TRUE(nextBinary(viewer));
  Rect shown;
  runOnMain([&] { shown = phones->fanout()->captureRect(); });
  // The left half of the window is hidden; the window changes color all
  // the time, so pictures keep coming.
  runOnMain([&] { screens->setHiddenRects({{shown.x, shown.y, shown.w / 2, shown.h}}); });
  int grayInARow = 0, rightShown = 0;
  for (int i = 0; i < 60 && grayInARow < 5; ++i) {
    auto jpeg = nextBinary(viewer);
    ASSERT_TRUE(jpeg);
    auto left = colorAt(*jpeg, 0.25, 0.5), right = colorAt(*jpeg, 0.75, 0.5);
    ASSERT_TRUE(left && right);
    if (!isHiddenGray(*left)) {
      EXPECT_EQ(grayInARow, 0) << "a picture after a covered one shows the hidden place";
      continue;
    }
    ++grayInARow;
    if (!isHiddenGray(*right)) ++rightShown;
  }
  EXPECT_EQ(grayInARow, 5);
  EXPECT_GT(rightShown, 0) << "the rest of the window is shown";
}

}  // namespace
}  // namespace kestrova
