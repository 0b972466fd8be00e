// The X11 workspace on a real X server: a private Xvfb (display :220 to
// :229) with openbox, xterm, and small clients this test forks (each its own
// process, so that owners can be told apart).

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QImage>
#include <boost/json.hpp>

#include "base/thread_sequence.h"
#include "base/utf8.h"
#include "control/apps.h"
#include "platform/linux/app_entries.h"
#include "platform/linux/app_icon.h"
#include "platform/linux/desktop_entry.h"
#include "platform/linux/icon_theme_lookup.h"
#include "platform/linux/window_services_ewmh.h"
#include "platform/linux/workspace_x11.h"
#include "tests/support/app_icon_check.h"
#include "tests/support/fake_clock.h"
#include "tests/support/manual_sequence.h"
#include "tests/support/private_desktop.h"
#include "tests/support/temp_folder.h"

namespace kestrova {
namespace {

using test::internAtom;
using test::spawnProcess;
using test::terminateProcess;
using test::waitUntil;

// Runs integration tests that read and steer windows through WorkspaceX11 and Apps, and checks the
// result against what the X server and openbox report. Desktop brings up the display once for the
// whole run and leaves its name and readiness in statics, which the fixture and the forked clients
// read. Each test starts a Client or Xterm, waits until the workspace lists its pid, acts on it,
// then polls, because the window manager answers asynchronously. The fixture keeps a raw xcb
// connection beside the workspace, so window state can be checked without relying on the code
// under test.
class Desktop : public ::testing::Environment {
 public:
  // The display name must be stored before managesWindows() runs, since that connects through
  // display_. The && skips the probe when the window manager did not report ready.
  void SetUp() override {
    desktop_ = std::make_unique<test::PrivateDesktop>(220, 229);
    display_ = desktop_->display();
    wmReady_ = desktop_->windowManagerReady() && managesWindows();
  }
  void TearDown() override { desktop_.reset(); }

  // openbox names itself on the root window before it handles map
  // requests, and a window mapped in between is never managed: map a
  // probe window until openbox lists it.
  bool managesWindows() {
    xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_window_t probe = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_atom_t clientList = internAtom(c, "_NET_CLIENT_LIST");
    // Polls the root window's _NET_CLIENT_LIST until the probe's presence equals `wanted`, for at
    // most 100 × 100 ms, about 10 s. A missing reply or an absent property counts as "not listed",
    // which satisfies a wait for false.
    auto listed = [&](bool wanted) {
      for (int tries = 0; tries < 100; ++tries) {
        if (wanted) xcb_map_window(c, probe);
        xcb_get_property_reply_t* r = xcb_get_property_reply(
            c, xcb_get_property(c, 0, screen->root, clientList, XCB_ATOM_WINDOW, 0, 1024), nullptr);
        bool found = false;
        if (r) {
          const auto* w = static_cast<const xcb_window_t*>(xcb_get_property_value(r));
          // The length is in bytes and a window id takes 4, so a list of 8 bytes holds two
          // windows. An absent property has length 0 and makes the search range empty.
          int n = xcb_get_property_value_length(r) / 4;
          found = std::find(w, w + n, probe) != w + n;
          std::free(r);
        }
        if (found == wanted) return true;
        usleep(100 * 1000);
      }
      return false;
    };
    bool managed = listed(true);
    // xcb only buffers this request; waiting for the property reply inside listed() flushes it.
    // The removal is awaited as well, so that no test starts with the probe still in the client
    // list.
    xcb_destroy_window(c, probe);
    bool gone = listed(false);
    xcb_disconnect(c);
    return managed && gone;
  }

  // Statics, because fixtures and forked clients have no pointer to the environment object. An
  // empty display_ makes each test skip, while a false wmReady_ makes it fail.
  static inline std::string display_;
  static inline bool wmReady_ = false;

 private:
  std::unique_ptr<test::PrivateDesktop> desktop_;
};

// What a forked client puts on its one top-level window.
struct ClientSetup {
  std::string wmClass = "kestrova-client";    // the class; the instance is fixed
  // An empty string means that the property is not written at all.
  std::string wmName = {};                    // WM_NAME, typed STRING (Latin-1)
  // Unlike wmName, absent and empty differ here: nullopt leaves the property out, an empty string
  // would write an empty one.
  std::optional<std::string> netWmName = {};  // _NET_WM_NAME, typed UTF8_STRING
  bool skipTaskbar = false;
  bool desktopType = false;
  // When false, the window does not announce WM_DELETE_WINDOW, and a polite close has nothing to
  // address.
  bool deleteProtocol = false;
  // Written into _NET_WM_PID: a number the client claims, not its pid.
  std::uint32_t claimedPid = 0;
  // In the _NET_WM_ICON layout: width, height, then width × height ARGB pixels, row by row. Empty
  // means no icon property.
  std::vector<std::uint32_t> netWmIcon = {};
  int windows = 1;  // top-level windows alike
};

// A client process of its own with mapped windows. It exits when it is
// told to close (WM_DELETE_WINDOW) or its connection is cut, so a close
// request it should not have had shows up as a dead process.
class Client {
 public:
  // Forks the client and blocks until it has reported its window ids through a pipe. The ids say
  // that the map requests were sent, not that openbox has handled them, so tests still wait for
  // the pid to be listed. If pipe or fork fails, pid_ stays -1 and no windows are recorded, hence
  // the ASSERT_GT checks on pid() in some tests.
  explicit Client(const ClientSetup& setup) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      // run() does not return, so the child cannot fall through into the parent's half of the
      // constructor or go on running tests.
      run(setup, fds[1]);
    }
    // The parent must drop its copy of the write end. Otherwise a child that died early would
    // leave the read below waiting for ever instead of seeing end of file.
    close(fds[1]);
    xcb_window_t w = 0;
    while (pid_ > 0 && int(windows_.size()) < setup.windows &&
           read(fds[0], &w, sizeof w) == sizeof w)
      windows_.push_back(w);
    close(fds[0]);
  }
  ~Client() { terminateProcess(pid_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  pid_t pid() const { return pid_; }
  xcb_window_t window() const { return windows_.empty() ? 0 : windows_.front(); }
  const std::vector<xcb_window_t>& windows() const { return windows_; }
  // waitpid with WNOHANG gives 0 while the child lives. Once it has exited, the first call reaps
  // it and later calls get -1, so the answer stays false.
  bool running() {
    if (pid_ <= 0) return false;
    int status = 0;
    return waitpid(pid_, &status, WNOHANG) == 0;
  }

 private:
  // The child's whole life: connect, create the windows, report them, then wait for events. The
  // connection is opened after the fork, so the server sees this process, not the test, at its
  // other end. Leaving by _exit skips the exit handlers and stdio buffers inherited from the test
  // process.
  [[noreturn]] static void run(const ClientSetup& s, int readyFd) {
    xcb_connection_t* c = xcb_connect(Desktop::display_.c_str(), nullptr);
    if (xcb_connection_has_error(c)) _exit(1);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_atom_t protocols = internAtom(c, "WM_PROTOCOLS");
    xcb_atom_t deleteWindow = internAtom(c, "WM_DELETE_WINDOW");
    for (int i = 0; i < s.windows; ++i) {
      xcb_window_t w = xcb_generate_id(c);
      uint32_t values[] = {screen->white_pixel};
      xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 40, 40, 200, 120, 0,
                        XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL,
                        values);
      // `count` is in items of `format` bits, not in bytes: a text of 30 characters passes 8 and
      // 30, a single atom passes 32 and 1.
      auto set = [&](const char* name, xcb_atom_t type, uint8_t format, uint32_t count,
                     const void* data) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, internAtom(c, name), type, format, count,
                            data);
      };
      // WM_CLASS is two strings, instance then class, each ended by a zero byte that belongs to
      // the value. For "KestrovaPlain" that makes 15 + 1 + 13 + 1 = 30 bytes, which is why the
      // size comes from the std::string and not from strlen.
      std::string cls = std::string("kestrova-client") + '\0' + s.wmClass + '\0';
      set("WM_CLASS", XCB_ATOM_STRING, 8, uint32_t(cls.size()), cls.data());
      if (!s.wmName.empty())
        set("WM_NAME", XCB_ATOM_STRING, 8, uint32_t(s.wmName.size()), s.wmName.data());
      if (s.netWmName)
        set("_NET_WM_NAME", internAtom(c, "UTF8_STRING"), 8, uint32_t(s.netWmName->size()),
            s.netWmName->data());
      if (s.claimedPid) set("_NET_WM_PID", XCB_ATOM_CARDINAL, 32, 1, &s.claimedPid);
      if (!s.netWmIcon.empty())
        set("_NET_WM_ICON", XCB_ATOM_CARDINAL, 32, uint32_t(s.netWmIcon.size()),
            s.netWmIcon.data());
      // The state is written straight into the property because the window is not mapped yet. For
      // a mapped window EWMH has clients ask the window manager instead.
      if (s.skipTaskbar) {
        xcb_atom_t a = internAtom(c, "_NET_WM_STATE_SKIP_TASKBAR");
        set("_NET_WM_STATE", XCB_ATOM_ATOM, 32, 1, &a);
      }
      xcb_atom_t type = internAtom(
          c, s.desktopType ? "_NET_WM_WINDOW_TYPE_DESKTOP" : "_NET_WM_WINDOW_TYPE_NORMAL");
      set("_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM, 32, 1, &type);
      if (s.deleteProtocol) set("WM_PROTOCOLS", XCB_ATOM_ATOM, 32, 1, &deleteWindow);
      // Mapping comes after all properties are set, since the window manager reads them when it
      // takes the window over.
      xcb_map_window(c, w);
      // Flushed before the id goes into the pipe, so the parent does not learn of a window whose
      // requests still sit in this process's buffer.
      xcb_flush(c);
      if (write(readyFd, &w, sizeof w) != sizeof w) _exit(1);
    }
    close(readyFd);
    while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
      bool closeAsked = false;
      // The top bit marks events made by SendEvent, as close requests are. Without the mask, a
      // client message (33) sent that way would read 161 and be missed.
      if ((e->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
        auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
        closeAsked = m->type == protocols && m->data.data32[0] == deleteWindow;
      }
      std::free(e);
      if (closeAsked) _exit(0);
    }
    _exit(0);  // the connection was cut: a window manager killed the client
  }

  pid_t pid_ = -1;
  std::vector<xcb_window_t> windows_;
};

class WorkspaceX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip or a failed assertion here keeps the test body from running, but TearDown still runs;
    // that is why it checks conn_ for null.
    if (Desktop::display_.empty()) GTEST_SKIP() << "no free display :220-:229 for Xvfb";
    ASSERT_TRUE(Desktop::wmReady_) << "openbox did not start";
    std::string error;
    workspace_ = WorkspaceX11::connect(Desktop::display_.c_str(), &error);
    ASSERT_TRUE(workspace_) << error;
    conn_ = xcb_connect(Desktop::display_.c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(conn_));
  }
  void TearDown() override {
    if (conn_) xcb_disconnect(conn_);
  }

  // Asks the workspace for a fresh list on each call, so polling it sees apps come and go and a
  // newly set matcher take effect. Tests wait for listed() before they dereference the result.
  std::optional<RunningApp> app(int pid) {
    for (const RunningApp& a : workspace_->runningApps())
      if (a.pid == pid) return a;
    return std::nullopt;
  }
  bool listed(int pid) { return app(pid).has_value(); }

  // Reads up to 32 atoms of _NET_WM_STATE from the server. A window without the property, or a
  // failed request, gives false, so "not hidden" does not by itself prove that the window is on
  // screen.
  bool hasState(xcb_window_t w, const char* state) {
    xcb_atom_t a = internAtom(conn_, state);
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        conn_,
        xcb_get_property(conn_, 0, w, internAtom(conn_, "_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 32),
        nullptr);
    if (!r) return false;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(r));
    int n = xcb_get_property_value_length(r) / 4;
    bool found = std::find(atoms, atoms + n, a) != atoms + n;
    std::free(r);
    return found;
  }

  // Asks the window manager to minimise `w`, as a taskbar would (ICCCM).
  void iconify(xcb_window_t w) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = w;
    m.type = internAtom(conn_, "WM_CHANGE_STATE");
    m.data.data32[0] = 3;  // IconicState
    // Sent to the root window with the substructure masks, which delivers it to the window manager
    // that selected for them, not to the client. The flush is needed because no reply is awaited
    // here.
    xcb_send_event(conn_, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&m));
    xcb_flush(conn_);
  }

  // An xterm stopped when the test ends, whatever happened.
  struct Xterm {
    // -class sets the class half of WM_CLASS, the part by which the tests tell one xterm from
    // another.
    explicit Xterm(const std::string& cls)
        : pid(spawnProcess({"/usr/bin/xterm", "-class", cls, "-title", "xterm of the test"},
                           Desktop::display_)) {}
    ~Xterm() { terminateProcess(pid); }
    pid_t pid;
  };

  std::unique_ptr<WorkspaceX11> workspace_;
  xcb_connection_t* conn_ = nullptr;
};

TEST_F(WorkspaceX11Test, ListsAppsWithTheServersPidsAndTellsRegularFromSkipTaskbar) {
  Xterm running("KestrovaNotes");
  pid_t xterm = running.pid;
  // Each claims the test's pid in _NET_WM_PID; the X server knows better.
  Client plain({.wmClass = "KestrovaPlain", .claimedPid = std::uint32_t(getpid())});
  Client skip(
      {.wmClass = "KestrovaSkip", .skipTaskbar = true, .claimedPid = std::uint32_t(getpid())});
  ASSERT_GT(plain.pid(), 0);
  ASSERT_GT(skip.pid(), 0);
  ASSERT_TRUE(
      waitUntil([&] { return listed(xterm) && listed(plain.pid()) && listed(skip.pid()); }));

  std::optional<RunningApp> x = app(xterm);
  EXPECT_TRUE(x->regular);
  EXPECT_EQ(x->name, "KestrovaNotes");
  EXPECT_EQ(x->className, "KestrovaNotes");
  EXPECT_EQ(x->exeName, "xterm");
  EXPECT_EQ(x->comm, "xterm");
  EXPECT_EQ(x->bundlePath, "");

  std::optional<RunningApp> p = app(plain.pid());
  EXPECT_TRUE(p->regular);
  EXPECT_EQ(p->name, "KestrovaPlain");
  EXPECT_EQ(p->classInstance, "kestrova-client");
  // Skipping the taskbar makes an app not regular, but it must stay in the list.
  EXPECT_FALSE(app(skip.pid())->regular);
  EXPECT_FALSE(listed(getpid())) << "a pid a client wrote is taken for the owner";

  // The window list of the tracker reads the same owners.
  std::string error;
  auto windows = WindowServicesEwmh::connect(Desktop::display_.c_str(), &error);
  ASSERT_TRUE(windows) << error;
  // Window 0 names no particular window, just the app. Activation goes through the window manager,
  // so the front pid has to be polled before the second reader is compared with it.
  workspace_->activate(plain.pid(), 0);
  ASSERT_TRUE(waitUntil([&] { return workspace_->frontPid() == plain.pid(); }));
  EXPECT_EQ(windows->frontmostPid(), plain.pid());
  std::optional<std::vector<WindowEntry>> onScreen = windows->onScreenWindows();
  ASSERT_TRUE(onScreen);
  auto entry = std::find_if(onScreen->begin(), onScreen->end(),
                            [&](const WindowEntry& e) { return e.number == plain.window(); });
  ASSERT_NE(entry, onScreen->end());
  EXPECT_EQ(entry->ownerPid, plain.pid());

  // A matcher fills in what a desktop entry says.
  workspace_->setEntryMatcher([](RunningApp& a) {
    if (a.className == "KestrovaNotes") {
      a.name = "Notes";
      a.bundlePath = "/usr/share/applications/notes.desktop";
    }
  });
  // The new matcher shows in the next listing without a reconnect, and an app it leaves alone
  // keeps its class as its name.
  x = app(xterm);
  EXPECT_EQ(x->name, "Notes");
  EXPECT_EQ(x->bundlePath, "/usr/share/applications/notes.desktop");
  EXPECT_EQ(app(plain.pid())->name, "KestrovaPlain");
}

// Each case gives a client one mix of title properties and states the UTF-8 text expected back.
// The Latin-1 byte E9 becomes C3 A9, and each invalid byte becomes one replacement character, EF
// BF BD, so two bad bytes give two. Titles are cut to 1000 characters.
TEST_F(WorkspaceX11Test, FrontPidAndTitleFollowActivation) {
  struct Case {
    const char* what;
    ClientSetup setup;
    std::string title;
  };
  const std::string longTitle(1500, 'a');
  const std::vector<Case> cases = {
      {"Latin-1 WM_NAME", {.wmName = "Caf\xe9 cr\xe8me"}, "Caf\xc3\xa9 cr\xc3\xa8me"},
      {"_NET_WM_NAME beats WM_NAME",
       {.wmName = "user@host", .netWmName = "R\xc3\xa9sum\xc3\xa9"},
       "R\xc3\xa9sum\xc3\xa9"},
      {"invalid UTF-8 in _NET_WM_NAME",
       {.netWmName = "bad\xff\xfe"},
       "bad\xef\xbf\xbd\xef\xbf\xbd"},
      {"no title at all", {}, ""},
      {"a long title is cut", {.netWmName = longTitle}, std::string(1000, 'a')},
      {"cut between characters",
       {.netWmName =
            [] {
              // Each é takes two bytes, so this title is 1200 characters in 2400 bytes. The
              // expected 1000 characters are 2000 bytes, which shows that the limit counts
              // characters; a cut at 1000 bytes would leave 500.
              std::string s;
              for (int i = 0; i < 1200; ++i) s += "\xc3\xa9";
              return s;
            }()},
       [] {
         std::string s;
         for (int i = 0; i < 1000; ++i) s += "\xc3\xa9";
         return s;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Lives for one pass of the loop, so the client of one case is terminated before the next one
    // starts.
    Client client(c.setup);
    ASSERT_GT(client.pid(), 0);
    ASSERT_TRUE(waitUntil([&] { return listed(client.pid()); }));
    workspace_->activate(client.pid(), client.window());
    ASSERT_TRUE(waitUntil([&] { return workspace_->frontPid() == client.pid(); }));
    std::string title = workspace_->frontWindowTitle();
    EXPECT_TRUE(isValidUtf8(title));
    EXPECT_EQ(title, c.title);
  }
}

TEST_F(WorkspaceX11Test, ActivatingAnAppWithOnlyMinimisedWindowsBringsThemBack) {
  // Takes the front before the minimised app is activated, so that the front pid really has to
  // change.
  Client other({.wmClass = "KestrovaOther"});
  Client minimised({.wmClass = "KestrovaMinimised", .windows = 2});
  ASSERT_EQ(minimised.windows().size(), 2u);
  ASSERT_TRUE(waitUntil([&] { return listed(other.pid()) && listed(minimised.pid()); }));
  for (xcb_window_t w : minimised.windows()) iconify(w);
  // iconify() only sends a request. Without this wait, the later check for "not hidden" could pass
  // before the windows were ever minimised.
  ASSERT_TRUE(waitUntil([&] {
    return hasState(minimised.windows()[0], "_NET_WM_STATE_HIDDEN") &&
           hasState(minimised.windows()[1], "_NET_WM_STATE_HIDDEN");
  }));
  workspace_->activate(other.pid(), 0);
  ASSERT_TRUE(waitUntil([&] { return workspace_->frontPid() == other.pid(); }));

  workspace_->activate(minimised.pid(), 0);
  EXPECT_TRUE(waitUntil([&] {
    return workspace_->frontPid() == minimised.pid() &&
           !hasState(minimised.windows()[0], "_NET_WM_STATE_HIDDEN") &&
           !hasState(minimised.windows()[1], "_NET_WM_STATE_HIDDEN");
  }));
  for (xcb_window_t w : minimised.windows()) {
    xcb_get_window_attributes_reply_t* a =
        xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, w), nullptr);
    ASSERT_NE(a, nullptr);
    // Viewable means that the window and all its ancestors are mapped, so a window inside an
    // unmapped frame would fail here even with the hidden state gone.
    EXPECT_EQ(a->map_state, XCB_MAP_STATE_VIEWABLE);
    std::free(a);
  }
}

TEST_F(WorkspaceX11Test, ClosingAsksOnlyWindowsThatAcceptIt) {
  Xterm running("KestrovaMail");
  pid_t xterm = running.pid;
  Client noProtocol({.wmClass = "KestrovaStays"});
  Client withProtocol({.wmClass = "KestrovaCloses", .deleteProtocol = true});
  ASSERT_TRUE(waitUntil(
      [&] { return listed(xterm) && listed(noProtocol.pid()) && listed(withProtocol.pid()); }));

  // The window that must survive is asked first. By the time the other two have closed, a request
  // wrongly sent to it would have gone out before theirs.
  workspace_->closeWindows(noProtocol.pid());
  workspace_->closeWindows(xterm);
  workspace_->closeWindows(withProtocol.pid());
  EXPECT_TRUE(waitUntil([&] {
    int status = 0;
    // waitpid returns the pid on the one poll that reaps the process, so this condition is true
    // once and must not be waited for again.
    return waitpid(xterm, &status, WNOHANG) == xterm;
  })) << "xterm did not close";
  // The xterm has been reaped and the kernel may reuse its number, so it is cleared before the
  // destructor passes it to terminateProcess.
  running.pid = -1;
  EXPECT_TRUE(waitUntil([&] { return !withProtocol.running(); }));
  // Everything sent after the first request has been acted on; the window
  // without the protocol is still there.
  EXPECT_TRUE(noProtocol.running());
  EXPECT_TRUE(listed(noProtocol.pid()));
}

// Creates the missing parent folders first, because ofstream does not. The temporary stream is
// closed at the end of the statement, so the text is on disk when the function returns.
void writeFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

// A data folder with two entries the test's xterms match: "Notes" by its
// StartupWMClass with a PNG icon given by path, and "mail" by its file name
// with an SVG icon from the hicolor theme.
struct TestEntries {
  TestEntries() {
    QImage png(128, 128, QImage::Format_ARGB32);
    png.fill(qRgba(200, 30, 30, 255));
    std::filesystem::create_directories(data.path() + "/pictures");
    png.save(QString::fromStdString(data.path() + "/pictures/notes.png"), "PNG");
    writeFile(data.path() + "/applications/notes-app.desktop",
              "[Desktop Entry]\nType=Application\nName=Notes\nExec=xterm\nStartupWMClass="
              "KestrovaNotes\nIcon=" + data.path() + "/pictures/notes.png\n");
    // Has no StartupWMClass, so the link to the class "KestrovaMail" has to come from the file
    // name, which differs from it in case.
    writeFile(data.path() + "/applications/kestrovamail.desktop",
              "[Desktop Entry]\nType=Application\nName=mail\nExec=xterm\nIcon=kestrova-mail\n");
    writeFile(data.path() + "/icons/hicolor/scalable/apps/kestrova-mail.svg",
              "<svg xmlns='http://www.w3.org/2000/svg' width='48' height='48'>"
              "<rect width='48' height='48' fill='#1e50c8'/></svg>");
  }
  test::TempFolder data;
};

TEST_F(WorkspaceX11Test, AppsAreListedByTheirEntriesWithIcons) {
  TestEntries entries;
  auto index = std::make_shared<AppEntries>(std::vector<std::string>{entries.data.path()}, "");
  // The lambda holds a shared_ptr, which keeps the index alive for as long as the workspace keeps
  // the matcher.
  workspace_->setEntryMatcher([index](RunningApp& a) { index->match(a); });
  IconFinder finder(IconSearch{"", {entries.data.path()}, "/nonexistent"}, kAppIconSide);

  // A green 2 × 2 icon carried by a window without an entry.
  std::vector<std::uint32_t> green = {2, 2, 0xFF20C020, 0xFF20C020, 0xFF20C020, 0xFF20C020};
  Xterm notes("KestrovaNotes");
  Xterm mail("KestrovaMail");
  Client own({.wmClass = "KestrovaOwnIcon", .wmName = "Caf\xe9", .netWmIcon = green});
  ASSERT_TRUE(waitUntil([&] { return listed(notes.pid) && listed(mail.pid) && listed(own.pid()); }));

  test::FakeClock clock;
  test::ManualSequence main(clock);
  auto catalog = std::make_shared<test::ManualSequence>(clock);
  std::vector<std::string> sent;
  Apps::Parts parts;
  parts.workspace = workspace_.get();
  parts.broadcast = [&](const std::string& text) { sent.push_back(text); };
  // Turns the path of a desktop entry into icon text, or an empty string if the entry cannot be
  // read. It captures `finder` by reference, as the broadcast captures `sent`, so both are
  // declared before `apps` and outlive it.
  parts.icon = [&](const std::string& path) {
    auto read = readDesktopEntry(path, "");
    const auto* entry = std::get_if<DesktopEntry>(&read);
    return entry ? appIconFromEntry(entry->icon, finder) : std::string();
  };
  parts.ownPid = int(getpid());
  Apps apps(main, catalog, clock, std::move(parts));

  workspace_->activate(mail.pid, 0);
  ASSERT_TRUE(waitUntil([&] { return workspace_->frontPid() == mail.pid; }));
  apps.publishApps();
  // One message is expected straight from publishApps(), without either manual sequence being run
  // by the test.
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_TRUE(isValidUtf8(sent[0]));
  boost::json::array list = boost::json::parse(sent[0]).at("apps").as_array();
  std::vector<std::string> names;
  for (const auto& a : list) names.push_back(std::string(a.at("name").as_string()));
  // The order ignores case: plain byte order would put "Notes" before "mail", as N is 0x4E and m
  // is 0x6D. The assertion on it also fixes which app list[0], list[1] and list[2] are in the
  // checks below.
  std::vector<std::string> expected = {"KestrovaOwnIcon", "mail", "Notes"};
  // Other apps of the desktop (none is expected) would come in between.
  ASSERT_EQ(names, expected);
  EXPECT_EQ(list[1].at("path").as_string(), entries.data.path() + "/applications/kestrovamail.desktop");
  EXPECT_EQ(list[2].at("path").as_string(), entries.data.path() + "/applications/notes-app.desktop");
  EXPECT_TRUE(list[1].at("active").as_bool());
  EXPECT_FALSE(list[2].at("active").as_bool());
  // Refers to elements of `list` instead of copying them, so the list must stay unchanged during
  // the loop.
  struct Colour {
    const char* what;
    const boost::json::value& app;
    QRgb rgb;
  };
  for (const Colour& c : {Colour{"window icon", list[0], qRgb(0x20, 0xC0, 0x20)},
                          Colour{"svg", list[1], qRgb(0x1E, 0x50, 0xC8)},
                          Colour{"png", list[2], qRgb(200, 30, 30)}}) {
    SCOPED_TRACE(c.what);
    auto image = test::decodeAppIcon(std::string(c.app.at("icon").as_string()));
    ASSERT_TRUE(image.has_value());
    // Pixel (36, 36) lies in the middle of the 72 × 72 icon, away from any margin or smoothed
    // edge. The mask drops alpha and compares red, green and blue.
    EXPECT_EQ(image->pixel(36, 36) & 0xFFFFFF, c.rgb & 0xFFFFFF);
  }

  // The front app as the page's header and the opening message name it; a
  // Latin-1 title still gives valid text.
  workspace_->activate(own.pid(), own.window());
  ASSERT_TRUE(waitUntil([&] { return workspace_->frontPid() == own.pid(); }));
  FrontLabel front = apps.frontLabel();
  EXPECT_EQ(front.app, "KestrovaOwnIcon");
  EXPECT_EQ(front.window, "Caf\xc3\xa9");
  EXPECT_EQ(front.pid, own.pid());
  workspace_->activate(notes.pid, 0);
  ASSERT_TRUE(waitUntil([&] { return workspace_->frontPid() == notes.pid; }));
  EXPECT_EQ(apps.frontLabel().app, "Notes");
}

// Goes through Apps instead of calling the workspace directly. The broadcast does nothing and no
// icon source is set, as the test looks at processes and windows alone.
TEST_F(WorkspaceX11Test, QuitAndActivateThroughTheApps) {
  test::FakeClock clock;
  test::ManualSequence main(clock);
  auto catalog = std::make_shared<test::ManualSequence>(clock);
  Apps::Parts parts;
  parts.workspace = workspace_.get();
  parts.broadcast = [](const std::string&) {};
  parts.ownPid = int(getpid());
  Apps apps(main, catalog, clock, std::move(parts));

  Xterm xterm("KestrovaQuits");
  Client stays({.wmClass = "KestrovaStays"});
  Client minimised({.wmClass = "KestrovaMinimised"});
  ASSERT_TRUE(waitUntil(
      [&] { return listed(xterm.pid) && listed(stays.pid()) && listed(minimised.pid()); }));
  iconify(minimised.window());
  ASSERT_TRUE(waitUntil([&] { return hasState(minimised.window(), "_NET_WM_STATE_HIDDEN"); }));

  apps.activate(minimised.pid());
  EXPECT_TRUE(waitUntil([&] {
    return workspace_->frontPid() == minimised.pid() &&
           !hasState(minimised.window(), "_NET_WM_STATE_HIDDEN");
  }));
  apps.activate(stays.pid());
  EXPECT_TRUE(waitUntil([&] { return workspace_->frontPid() == stays.pid(); }));

  // Same order as in the closing test: the client that must survive is asked before the xterm
  // whose exit is awaited.
  apps.quit(stays.pid());
  apps.quit(xterm.pid);
  EXPECT_TRUE(waitUntil([&] {
    int status = 0;
    return waitpid(xterm.pid, &status, WNOHANG) == xterm.pid;
  })) << "xterm did not close";
  xterm.pid = -1;
  EXPECT_TRUE(stays.running()) << "a window without WM_DELETE_WINDOW gets nothing";
}

// The window manager's pid: openbox, started by the test's desktop.
int openboxPid() {
  // Looks for a process named openbox whose parent is this test, so that the window manager of
  // another session is not picked. A process that ends during the scan leaves its streams
  // unreadable and simply does not match. Returns 0 if there is none.
  for (const auto& dir : std::filesystem::directory_iterator("/proc")) {
    std::string name = dir.path().filename();
    // Process folders have purely numeric names; the other entries of /proc are passed over, which
    // also keeps std::stoi from failing.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm(dir.path() / "comm");
    std::string c;
    std::getline(comm, c);
    std::ifstream stat(dir.path() / "stat");
    std::string pid, paren, state;
    int ppid = 0;
    // The line starts with pid, name in parentheses, state and parent pid: "812 (openbox) S 640
    // ..." gives ppid 640. A name with a space would shift the fields, but then `c` is not
    // "openbox" either.
    stat >> pid >> paren >> state >> ppid;
    if (c == "openbox" && ppid == getpid()) return std::stoi(name);
  }
  return 0;
}

TEST_F(WorkspaceX11Test, KnowsTheDesktopOwnerAndTheWindowManager) {
  Client desktop({.wmClass = "KestrovaDesktop", .desktopType = true});
  Client plain({.wmClass = "KestrovaPlain"});
  ASSERT_TRUE(waitUntil([&] { return listed(desktop.pid()) && listed(plain.pid()); }));
  EXPECT_TRUE(workspace_->isDesktopOwner(desktop.pid()));
  EXPECT_FALSE(workspace_->isDesktopOwner(plain.pid()));
  EXPECT_FALSE(app(desktop.pid())->regular);

  int wm = openboxPid();
  ASSERT_GT(wm, 0);
  EXPECT_TRUE(workspace_->isWindowManager(wm));
  EXPECT_FALSE(workspace_->isWindowManager(plain.pid()));
  // Pid 0 stands for no process in these tests, so it must not pass for the window manager or the
  // desktop owner.
  EXPECT_FALSE(workspace_->isWindowManager(0));
  EXPECT_FALSE(workspace_->isDesktopOwner(0));
}

}  // namespace
}  // namespace kestrova

// The environment is registered before RUN_ALL_TESTS, which runs its SetUp before the first test
// and its TearDown after the last. GoogleTest takes ownership of it, so it is created with new and
// not deleted here.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new kestrova::Desktop());
  return RUN_ALL_TESTS();
}
