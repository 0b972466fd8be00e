// Viewers' input messages through the real Control and XTest poster on a
// private Xvfb with openbox (:170 to :179), checked by what real X clients
// receive: a test window made here, and an xterm running `cat > FILE`.

#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.h"
#include "control/control.h"
#include "control/key_typer.h"
#include "control/lock_screen_typing.h"
#include "platform/linux/event_poster_xtest.h"
#include "platform/linux/keyboard_layout_xkb.h"
#include "tests/support/fake_clock.h"
#include "tests/support/manual_sequence.h"
#include "tests/support/private_desktop.h"
#include "tests/support/recording_log.h"
#include "tests/support/temp_folder.h"
#include "tests/support/viewer_text.h"

namespace kestrova {
namespace {

using test::waitUntil;

constexpr Rect kScreen{0, 0, 1440, 900};

std::string message(const std::string& type, double px, double py, const std::string& more = "") {
  std::ostringstream out;
  out << R"({"t":")" << type << R"(","x":)" << px / kScreen.w << R"(,"y":)" << py / kScreen.h
      << more << "}";
  return out.str();
}

// What a real client saw, as short words: "press 1", "release 3", "motion 1"
// (motion with button 1 held), "key".
class TestWindow {
 public:
  // Without `mapped`, only a connection that asks the server questions: a
  // window of its own would take the keyboard from the xterm.
  explicit TestWindow(const std::string& display, bool mapped = true) {
    connection_ = xcb_connect(display.c_str(), nullptr);
    if (!mapped) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    // Unmanaged (override-redirect), so the window manager's own button
    // grabs for focusing and raising stay out of what the window receives.
    const uint32_t values[] = {screen->white_pixel, 1,
                               XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                   XCB_EVENT_MASK_BUTTON_MOTION | XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 300, 200, 500, 400,
                      0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_map_window(connection_, window_);
    xcb_flush(connection_);
  }
  ~TestWindow() { xcb_disconnect(connection_); }

  // The window's centre in root coordinates once it is on screen.
  Point centre() {
    bool exposed = false;
    waitUntil([&] {
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        exposed = exposed || (event->response_type & 0x7F) == XCB_EXPOSE;
        free(event);
      }
      return exposed;
    });
    Point where;
    waitUntil([&] {
      auto* reply = xcb_translate_coordinates_reply(
          connection_, xcb_translate_coordinates(connection_, window_, root(), 250, 200), nullptr);
      if (!reply) return false;
      where = {static_cast<double>(reply->dst_x), static_cast<double>(reply->dst_y)};
      free(reply);
      return where.x > 0;
    });
    return where;
  }

  void activate(xcb_window_t which = 0) {
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = which ? which : window_;
    m.type = test::internAtom(connection_, "_NET_ACTIVE_WINDOW");
    m.data.data32[0] = 2;  // source: a pager
    xcb_send_event(connection_, 0, root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&m));
    xcb_flush(connection_);
  }

  // Asks the window manager to focus the managed window whose class is
  // `name`, as a pager would, until the X server says it has the focus.
  bool focusClient(const std::string& name) {
    int polls = 0;
    return waitUntil([&] {
      const xcb_window_t client = findClient(name);
      if (!client) return false;
      auto* reply =
          xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr);
      const bool focused = reply && reply->focus == client;
      free(reply);
      if (!focused && ++polls % 5 == 1) activate(client);
      return focused;
    });
  }

  xcb_window_t findClient(const std::string& name) {
    const xcb_atom_t list = test::internAtom(connection_, "_NET_CLIENT_LIST");
    auto* reply = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, root(), list, XCB_ATOM_WINDOW, 0, 1024),
        nullptr);
    if (!reply) return 0;
    const auto* windows = static_cast<xcb_window_t*>(xcb_get_property_value(reply));
    const int count = xcb_get_property_value_length(reply) / 4;
    xcb_window_t found = 0;
    for (int i = 0; i < count && !found; ++i) {
      auto* cls = xcb_get_property_reply(
          connection_,
          xcb_get_property(connection_, 0, windows[i], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
          nullptr);
      if (cls) {
        const std::string text(static_cast<char*>(xcb_get_property_value(cls)),
                               xcb_get_property_value_length(cls));
        if (text.find(name) != std::string::npos) found = windows[i];
        free(cls);
      }
    }
    free(reply);
    return found;
  }

  xcb_window_t root() { return xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root; }
  xcb_window_t window() const { return window_; }

  // Collects events until `count` words arrived or the wait gives up.
  std::vector<std::string> events(std::size_t count) {
    std::vector<std::string> words;
    waitUntil([&] {
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        const auto type = event->response_type & 0x7F;
        if (type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE) {
          auto* button = reinterpret_cast<xcb_button_press_event_t*>(event);
          words.push_back((type == XCB_BUTTON_PRESS ? "press " : "release ") +
                          std::to_string(button->detail));
        } else if (type == XCB_MOTION_NOTIFY) {
          auto* motion = reinterpret_cast<xcb_motion_notify_event_t*>(event);
          const std::string word = (motion->state & XCB_BUTTON_MASK_1) ? "motion 1" : "motion";
          if (words.empty() || words.back() != word) words.push_back(word);
        }
        free(event);
      }
      return words.size() >= count;
    });
    return words;
  }

  // Keys and buttons the X server thinks are down.
  int keysDown() {
    auto* reply = xcb_query_keymap_reply(connection_, xcb_query_keymap(connection_), nullptr);
    int down = 0;
    for (uint8_t byte : reply->keys) down += __builtin_popcount(byte);
    free(reply);
    return down;
  }
  uint16_t buttonMask() {
    auto* reply =
        xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root()), nullptr);
    const uint16_t mask = reply->mask & (XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3);
    free(reply);
    return mask;
  }

 private:
  xcb_connection_t* connection_;
  xcb_window_t window_ = 0;
};

class InputX11Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { shared_ = new test::PrivateDesktop(170, 179, "1440x900x24"); }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }

  void SetUp() override { start(shared_); }

  void start(test::PrivateDesktop* desktop) {
    desktop_ = desktop;
    if (desktop_->display().empty() || !desktop_->windowManagerReady()) {
      GTEST_SKIP() << "no Xvfb with openbox";
    }
    poster_ = XTestEventPoster::open(desktop_->display().c_str());
    ASSERT_TRUE(poster_) << "no XTEST on " << desktop_->display();
    control_ = Control::create(main_, typing_, *poster_, [] { return kScreen; });
  }

  void send(const std::vector<std::string>& messages) {
    for (const auto& m : messages) test::sendText(*control_, m);
    main_->runUntilIdle();
    typing_->runUntilIdle();
  }

  static inline test::PrivateDesktop* shared_ = nullptr;
  test::PrivateDesktop* desktop_ = nullptr;
  test::FakeClock clock_;
  std::shared_ptr<test::ManualSequence> main_ = std::make_shared<test::ManualSequence>(clock_);
  std::shared_ptr<test::ManualSequence> typing_ = std::make_shared<test::ManualSequence>(clock_);
  std::unique_ptr<XTestEventPoster> poster_;
  std::shared_ptr<Control> control_;
};

TEST_F(InputX11Test, ClicksScrollsAndDragsReachAWindow) {
  TestWindow window(desktop_->display());
  const Point c = window.centre();

  send({message("click", c.x, c.y)});
  EXPECT_EQ(window.events(2), (std::vector<std::string>{"press 1", "release 1"}));

  send({message("click", c.x, c.y), message("double", c.x, c.y)});
  EXPECT_EQ(window.events(4),
            (std::vector<std::string>{"press 1", "release 1", "press 1", "release 1"}));

  send({message("right", c.x, c.y)});
  EXPECT_EQ(window.events(2), (std::vector<std::string>{"press 3", "release 3"}));

  // 120 points of wheel down are three clicks of button 5; the finger moving
  // down a little (touch scroll) scrolls up: button 4; sideways: 6 and 7.
  send({message("wheel", c.x, c.y, R"(,"dy":-120)")});
  EXPECT_EQ(window.events(6), (std::vector<std::string>{"press 5", "release 5", "press 5",
                                                        "release 5", "press 5", "release 5"}));
  send({message("scroll", c.x, c.y, R"(,"dy":0.05)")});  // 45 points
  EXPECT_EQ(window.events(2), (std::vector<std::string>{"press 4", "release 4"}));
  send({message("wheel", c.x, c.y, R"(,"dx":45)"), message("wheel", c.x, c.y, R"(,"dx":-90)")});
  // 45 right is one click and 5 over; 90 left takes those 5 back, then two clicks.
  EXPECT_EQ(window.events(6), (std::vector<std::string>{"press 6", "release 6", "press 7",
                                                        "release 7", "press 7", "release 7"}));

  // Slow scrolls add up instead of being lost: 4 × 12 points make one click.
  send({message("wheel", c.x, c.y, R"(,"dy":12)"), message("wheel", c.x, c.y, R"(,"dy":12)"),
        message("wheel", c.x, c.y, R"(,"dy":12)"), message("wheel", c.x, c.y, R"(,"dy":12)")});
  // 5 points left over from the touch scroll above, plus 48.
  EXPECT_EQ(window.events(2), (std::vector<std::string>{"press 4", "release 4"}));

  send({message("mdown", c.x - 50, c.y - 50, R"(,"b":"left","n":1)"), message("mdrag", c.x, c.y),
        message("mdrag", c.x + 50, c.y + 50),
        message("mup", c.x + 50, c.y + 50, R"(,"b":"left","n":1)")});
  EXPECT_EQ(window.events(3), (std::vector<std::string>{"press 1", "motion 1", "release 1"}));
}

// Like a window manager that clicks windows into focus: a passive grab of
// button 1 that freezes the pointer until the press is passed on.
TEST_F(InputX11Test, APressWaitsUntilTheWindowManagerPassedTheLastClickOn) {
  TestWindow window(desktop_->display());
  const Point c = window.centre();
  xcb_connection_t* wm = xcb_connect(desktop_->display().c_str(), nullptr);
  xcb_grab_button(wm, 0, window.window(), XCB_EVENT_MASK_BUTTON_PRESS, XCB_GRAB_MODE_SYNC,
                  XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, 1, XCB_MOD_MASK_ANY);
  xcb_flush(wm);
  free(xcb_get_input_focus_reply(wm, xcb_get_input_focus(wm), nullptr));

  using Steady = std::chrono::steady_clock;
  std::atomic<Steady::time_point> secondPress{}, posted{};
  std::thread viewer([&] {
    poster_->postMouse({MouseAction::Down, MouseButton::Left, c, 1, kNoFlags});
    poster_->postMouse({MouseAction::Up, MouseButton::Left, c, 1, kNoFlags});
    secondPress = Steady::now();
    poster_->postMouse({MouseAction::Down, MouseButton::Left, c, 2, kNoFlags});
    posted = Steady::now();
    poster_->postMouse({MouseAction::Up, MouseButton::Left, c, 2, kNoFlags});
  });
  // The first press reached the "window manager", which holds it a while.
  xcb_timestamp_t pressTime = 0;
  ASSERT_TRUE(waitUntil([&] {
    while (xcb_generic_event_t* event = xcb_poll_for_event(wm)) {
      if ((event->response_type & 0x7F) == XCB_BUTTON_PRESS && !pressTime) {
        pressTime = reinterpret_cast<xcb_button_press_event_t*>(event)->time;
      }
      free(event);
    }
    return pressTime != 0 && secondPress.load() != Steady::time_point{};
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto replayed = Steady::now();
  xcb_allow_events(wm, XCB_ALLOW_REPLAY_POINTER, pressTime);
  xcb_ungrab_button(wm, 1, window.window(), XCB_MOD_MASK_ANY);
  xcb_flush(wm);
  viewer.join();
  xcb_disconnect(wm);

  // The second press went out only once the first click was through, or
  // after the poster stopped waiting for it.
  EXPECT_TRUE(posted.load() >= replayed ||
              posted.load() - secondPress.load() >= XTestEventPoster::kButtonUpWait);
  EXPECT_EQ(window.events(4),
            (std::vector<std::string>{"press 1", "release 1", "press 1", "release 1"}));
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// An xterm running `cat > FILE` that has the keyboard: what it receives is
// what a person would have typed.
class CatXterm {
 public:
  explicit CatXterm(const std::string& display) : probe_(display, false) {
    file_ = folder_.path() + "/typed";
    // A name of its own, so that the window of an xterm that just closed is
    // never the one focused.
    static int made = 0;
    const std::string name = "catxterm" + std::to_string(++made);
    pid_ = test::spawnProcess(
        {"/usr/bin/env", "LC_ALL=C.UTF-8", "/usr/bin/xterm", "-u8", "-name", name, "-geometry",
         "80x10+0+0", "-e", "/bin/sh", "-c", "exec cat > '" + file_ + "'"},
        display);
    ready_ = pid_ > 0 && waitUntil([&] { return access(file_.c_str(), F_OK) == 0; }) &&
             probe_.focusClient(name);
  }
  ~CatXterm() { test::terminateProcess(pid_); }

  // The xterm started and has the keyboard.
  bool ready() const { return ready_; }
  std::string typed() const { return readFile(file_); }
  // Waits until the file holds `expected` (at most 10 s).
  bool arrives(const std::string& expected) {
    return waitUntil([&] { return typed() == expected; });
  }
  TestWindow& probe() { return probe_; }

 private:
  test::TempFolder folder_;
  TestWindow probe_;
  std::string file_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

TEST_F(InputX11Test, TextAndKeysReachAnXterm) {
  CatXterm xterm(desktop_->display());
  ASSERT_TRUE(xterm.ready()) << "the xterm did not start or never got the keyboard";

  send({R"({"t":"text","s":"Hello, wörld! ✓\n"})"});
  EXPECT_TRUE(xterm.arrives("Hello, wörld! ✓\n")) << "got: " << xterm.typed();

  // Shift as a real modifier, a named key, and a held key let go.
  send({R"({"t":"press","code":"KeyA","mods":["shift"]})", R"({"t":"press","code":"Digit1"})",
        R"({"t":"key","code":"return"})"});
  EXPECT_TRUE(xterm.arrives("Hello, wörld! ✓\nA1\n")) << "got: " << xterm.typed();

  TestWindow& probe = xterm.probe();
  send({R"({"t":"kd","code":"ArrowUp"})", R"({"t":"kd","code":"KeyB","mods":["alt"]})",
        message("mdown", 200, 80, R"(,"b":"right")")});
  // The probe asks on a connection of its own, which the server may serve
  // before it has read the poster's requests.
  EXPECT_TRUE(waitUntil([&] { return probe.keysDown() > 0 && probe.buttonMask() != 0; }))
      << probe.keysDown() << " keys down, button mask " << probe.buttonMask();
  control_->releaseAll();
  typing_->runUntilIdle();
  EXPECT_TRUE(waitUntil([&] { return probe.keysDown() == 0 && probe.buttonMask() == 0; }))
      << probe.keysDown() << " keys down, button mask " << probe.buttonMask();
}

// Every key event on the desktop as a client holding the whole keyboard sees
// it: "down a +Mod4" (the key's first keysym, and the modifiers held then).
// An active grab keeps the window manager's own key bindings out of the way.
class KeyLog {
 public:
  explicit KeyLog(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    const xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
    auto* grab =
        xcb_grab_keyboard_reply(connection_,
                                xcb_grab_keyboard(connection_, 0, root, XCB_CURRENT_TIME,
                                                  XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                                nullptr);
    grabbed_ = grab && grab->status == XCB_GRAB_STATUS_SUCCESS;
    free(grab);
    first_ = setup->min_keycode;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto* map = xcb_get_keyboard_mapping_reply(
        connection_, xcb_get_keyboard_mapping(connection_, first_, count), nullptr);
    if (!map) return;
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(map);
    for (int i = 0; i < count; ++i) firstKeysym_.push_back(keysyms[i * map->keysyms_per_keycode]);
    free(map);
  }
  ~KeyLog() { xcb_disconnect(connection_); }

  bool grabbed() const { return grabbed_; }

  // Collects key events until `count` arrived or the wait gives up.
  std::vector<std::string> events(std::size_t count) {
    std::vector<std::string> words;
    waitUntil([&] {
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        const auto type = event->response_type & 0x7F;
        if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
          auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
          words.push_back((type == XCB_KEY_PRESS ? "down " : "up ") + name(key->detail) +
                          held(key->state));
        }
        free(event);
      }
      return words.size() >= count;
    });
    return words;
  }

 private:
  std::string name(xcb_keycode_t code) const {
    const std::size_t i = code - first_;
    const xcb_keysym_t keysym = i < firstKeysym_.size() ? firstKeysym_[i] : 0;
    for (const auto& [known, text] : {std::pair<xcb_keysym_t, const char*>{0xffeb, "Super_L"},
                                      {0xffe3, "Control_L"},
                                      {0xffe1, "Shift_L"},
                                      {0xffe9, "Alt_L"},
                                      {'a', "a"}}) {
      if (keysym == known) return text;
    }
    return "keysym " + std::to_string(keysym);
  }
  static std::string held(uint16_t state) {
    std::string text;
    if (state & XCB_MOD_MASK_CONTROL) text += " +Control";
    if (state & XCB_MOD_MASK_SHIFT) text += " +Shift";
    if (state & XCB_MOD_MASK_1) text += " +Mod1";
    if (state & XCB_MOD_MASK_4) text += " +Mod4";
    return text;
  }

  xcb_connection_t* connection_;
  bool grabbed_ = false;
  xcb_keycode_t first_ = 0;
  std::vector<xcb_keysym_t> firstKeysym_;
};

// Super is Super_L held around the key, Mod4 for the clients; a press
// without a key presses its modifiers alone.
TEST_F(InputX11Test, SuperAndModifiersAloneReachTheServer) {
  KeyLog log(desktop_->display());
  ASSERT_TRUE(log.grabbed()) << "could not grab the keyboard";

  // Each half of the press carries the flag: Super goes down and up around it.
  send({R"({"t":"press","code":"KeyA","mods":["super"]})"});
  EXPECT_EQ(log.events(6),
            (std::vector<std::string>{"down Super_L", "down a +Mod4", "up Super_L +Mod4",
                                      "down Super_L", "up a +Mod4", "up Super_L +Mod4"}));

  send({R"({"t":"press","mods":["super"]})"});
  EXPECT_EQ(log.events(2), (std::vector<std::string>{"down Super_L", "up Super_L +Mod4"}));

  send({R"({"t":"press","code":"","mods":["shift","ctrl","hyper"]})"});
  EXPECT_EQ(log.events(4),
            (std::vector<std::string>{"down Control_L", "down Shift_L +Control",
                                      "up Shift_L +Control +Shift", "up Control_L +Control"}));

  // A press of nothing and an unknown key post nothing: the plain a after
  // them comes next. Nothing stays down.
  send({R"({"t":"press"})", R"({"t":"press","code":"Fn","mods":["super"]})",
        R"({"t":"press","code":"KeyA"})"});
  EXPECT_EQ(log.events(2), (std::vector<std::string>{"down a", "up a"}));
  TestWindow probe(desktop_->display(), false);
  EXPECT_TRUE(waitUntil([&] { return probe.keysDown() == 0; })) << probe.keysDown();
}

// 300 characters: every printable ASCII character, the Latin-1 letters, a
// few symbols and emoji, tabs and line breaks, mixed so that characters the
// layout has and characters it lacks alternate.
std::string mixedText() {
  std::vector<std::string> characters;
  for (char c = ' '; c <= '~'; ++c) characters.emplace_back(1, c);
  const std::string latin1 = "ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÐÑÒÓÔÕÖØÙÚÛÜÝÞßàáâãäåæçèéêëìíîïðñòóôõöøùúûüýþÿ";
  for (std::size_t i = 0; i < latin1.size(); i += 2) characters.push_back(latin1.substr(i, 2));
  for (const char* symbol : {"€", "✓", "→", "½", "©", "°", "§", "µ", "😀", "🎉", "👍", "🇫🇷"}) {
    characters.emplace_back(symbol);
  }
  std::string text;
  std::size_t next = 0;
  for (std::size_t count = 0; count < 300; ++count) {
    if (count % 37 == 36) {
      text += '\n';
    } else if (count % 23 == 22) {
      text += '\t';
    } else {
      // Steps of 7 through the list visit every character in a shuffled order.
      text += characters[(next++ * 7) % characters.size()];
    }
  }
  return text + "\n";
}

std::string jsonText(const std::string& text) {
  std::string quoted;
  for (char c : text) {
    if (c == '\n')
      quoted += "\\n";
    else if (c == '\t')
      quoted += "\\t";
    else if (c == '"' || c == '\\')
      quoted += std::string("\\") + c;
    else
      quoted += c;
  }
  return R"({"t":"text","s":")" + quoted + "\"}";
}

// Each layout on a desktop of its own: every key lent to a character makes
// the window manager read the keymap again, and the one that saw the last
// test's hundreds of them may still be busy with them.
class OwnDesktopTest : public InputX11Test {
 protected:
  void SetUp() override {
    own_ = std::make_unique<test::PrivateDesktop>(170, 179, "1440x900x24");
    start(own_.get());
  }
  void TearDown() override {
    control_.reset();
    poster_.reset();
    own_.reset();
  }

  std::unique_ptr<test::PrivateDesktop> own_;
};

class TypingTest : public OwnDesktopTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(TypingTest, LongTextsArriveByteForByte) {
  const std::string layout = GetParam();
  pid_t setxkbmap = test::spawnProcess({"/usr/bin/setxkbmap", layout}, desktop_->display());
  auto reader = XkbKeyboardLayout::open(desktop_->display().c_str());
  ASSERT_TRUE(reader);
  ASSERT_TRUE(waitUntil([&] {
    return reader->sourceId().find(layout == "de" ? "German" : "English") != std::string::npos;
  })) << "setxkbmap "
      << layout << " had no effect: " << reader->sourceId();
  test::terminateProcess(setxkbmap);

  CatXterm xterm(desktop_->display());
  ASSERT_TRUE(xterm.ready()) << "the xterm did not start or never got the keyboard";
  const std::string text = mixedText();
  std::string expected;
  for (int round = 0; round < 5; ++round) {
    send({jsonText(text)});
    expected += text;
  }
  EXPECT_TRUE(xterm.arrives(expected)) << "sent:\n" << expected << "\ngot:\n" << xterm.typed();
}

INSTANTIATE_TEST_SUITE_P(Layouts, TypingTest, ::testing::Values("us", "de"));

TEST_F(InputX11Test, TheLayoutSaysWhatEachKeyTypes) {
  auto layout = XkbKeyboardLayout::open(desktop_->display().c_str());
  ASSERT_TRUE(layout);
  const std::string us = layout->sourceId();
  EXPECT_FALSE(us.empty());
  struct Case {
    std::uint16_t code;
    const char* plain;
    const char* shifted;
  };
  for (const Case& c : {Case{0, "a", "A"}, Case{18, "1", "!"}, Case{41, ";", ":"},
                        Case{36, "\r", "\r"}, Case{123, "", ""}, Case{52, "", ""}}) {
    EXPECT_EQ(layout->character(c.code, false), c.plain) << c.code;
    EXPECT_EQ(layout->character(c.code, true), c.shifted) << c.code;
  }

  // On a German layout the same codes type that layout's characters, and a
  // key the poster cannot reach unshifted types nothing.
  pid_t setxkbmap = test::spawnProcess({"/usr/bin/setxkbmap", "de"}, desktop_->display());
  ASSERT_TRUE(waitUntil([&] { return layout->sourceId() != us; })) << "setxkbmap de had no effect";
  EXPECT_EQ(layout->character(0, true), "A");
  EXPECT_EQ(layout->character(41, false), "");  // ';' needs Shift there
  test::terminateProcess(setxkbmap);
  pid_t back = test::spawnProcess({"/usr/bin/setxkbmap", "us"}, desktop_->display());
  EXPECT_TRUE(waitUntil([&] { return layout->sourceId() == us; }));
  test::terminateProcess(back);
}

// Typing at a lock screen presses the keys the layout map found on the
// server's own keymap, Shift held as a real key; a layout without a key for
// a character counts it missing. Each layout on a desktop of its own.
struct LockLayoutCase {
  const char* layout;
  const char* name;  // what the layout's id says once it is active
  const char* text;
  const char* typed;
};

class LockTypingTest : public OwnDesktopTest,
                       public ::testing::WithParamInterface<LockLayoutCase> {};

TEST_P(LockTypingTest, TypesTheLayoutsOwnCharactersOnTheirKeys) {
  const LockLayoutCase& c = GetParam();
  pid_t setxkbmap = test::spawnProcess({"/usr/bin/setxkbmap", c.layout}, desktop_->display());
  auto layout = XkbKeyboardLayout::open(desktop_->display().c_str());
  ASSERT_TRUE(layout);
  ASSERT_TRUE(waitUntil([&] { return layout->sourceId().find(c.name) != std::string::npos; }))
      << "setxkbmap " << c.layout << " had no effect: " << layout->sourceId();
  test::terminateProcess(setxkbmap);

  KeyTyper::Parts parts;
  parts.typing = typing_;
  parts.poster = poster_.get();
  parts.stillLocked = [] { return true; };
  auto typer = KeyTyper::create(parts);
  LockScreenTyping::Parts lock;
  lock.lockedNow = [] { return true; };
  lock.layout = layout.get();
  lock.typer = typer;
  LockScreenTyping screen(lock);

  CatXterm xterm(desktop_->display());
  ASSERT_TRUE(xterm.ready()) << "the xterm did not start or never got the keyboard";
  screen.type(c.text, std::chrono::milliseconds(5));
  screen.type("\n", std::chrono::milliseconds(5));
  typing_->runUntilIdle();
  EXPECT_TRUE(xterm.arrives(std::string(c.typed) + "\n")) << "got: " << xterm.typed();

  // "ä" has no key on a US layout: an unlock counts it and types nothing.
  if (std::string(c.layout) == "us") {
    auto log = std::make_shared<test::RecordingLog>();
    setLogSink(log);
    screen.unlock("a\u00e4");
    setLogSink(nullptr);
    EXPECT_EQ(typer->waitingSteps(), 0u);
    EXPECT_EQ(log->lines(),
              std::vector<std::string>{"unlock: 1 characters have no key on this keyboard layout"});
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, LockTypingTest,
                         ::testing::Values(LockLayoutCase{"de", "German", "\u00e4zZ", "\u00e4zZ"},
                                           LockLayoutCase{"fr", "French", "\u00e9a", "\u00e9a"},
                                           LockLayoutCase{"us", "English", "a\u00e4b", "ab"}),
                         [](const auto& info) { return std::string(info.param.layout); });

}  // namespace
}  // namespace kestrova
