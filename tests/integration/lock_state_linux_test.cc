// The Linux lock state against a stand-in logind and screen saver on private
// buses of each test's own, real processes named like X lockers, and
// xscreensaver's status on a private Xvfb (:240 to :249).
#include "platform/linux/lock_state_linux.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QThread>
#include <QVariant>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/bus_connection.h"
#include "tests/support/private_bus.h"
#include "tests/support/private_desktop.h"
#include "tests/support/qt_wait.h"
#include "tests/support/standin_logind.h"
#include "tests/support/standin_screensaver.h"
#include "tests/support/temp_folder.h"

namespace kestrova {
namespace {

using test::BusConnection;
using test::PrivateBus;
using test::StandinLogind;
using test::StandinScreenSaver;
using test::waitForQt;

std::unique_ptr<test::PrivateDesktop> desktop;

// Waits until the X server has handled everything sent on `c`.
void syncWith(xcb_connection_t* c) {
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// The test's own XDG_SESSION_ID for as long as it lives.
class SessionIdVariable {
 public:
  explicit SessionIdVariable(const char* value) {
    if (const char* old = std::getenv("XDG_SESSION_ID")) old_ = old;
    if (value) {
      setenv("XDG_SESSION_ID", value, 1);
    } else {
      unsetenv("XDG_SESSION_ID");
    }
  }
  ~SessionIdVariable() {
    if (old_) {
      setenv("XDG_SESSION_ID", old_->c_str(), 1);
    } else {
      unsetenv("XDG_SESSION_ID");
    }
  }

 private:
  std::optional<std::string> old_;
};

class LinuxLockStateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { desktop = std::make_unique<test::PrivateDesktop>(240, 249); }
  static void TearDownTestSuite() { desktop.reset(); }

  void SetUp() override {
    if (desktop->display().empty()) GTEST_SKIP() << "no free display :240-:249";
    if (system.address().empty() || session.address().empty()) GTEST_SKIP() << "no dbus-daemon";
    systemBus = std::make_unique<BusConnection>(system.address());
    sessionBus = std::make_unique<BusConnection>(session.address());
  }
  void TearDown() override {
    state.reset();
    standins.quit();
    standins.wait();
    logind.reset();
    saver.reset();
    sessionBus.reset();
    systemBus.reset();
  }

  // The stand-ins answer on a thread of their own: the lock state waits for
  // its answers on the main thread, as it would for another process.
  StandinLogind& startLogind() {
    logind = std::make_unique<StandinLogind>(system.address());
    EXPECT_TRUE(logind->ready());
    logind->moveToThread(&standins);
    standins.start();
    return *logind;
  }
  StandinScreenSaver& startSaver() {
    saver = std::make_unique<StandinScreenSaver>(session.address());
    EXPECT_TRUE(saver->ready());
    saver->moveToThread(&standins);
    standins.start();
    return *saver;
  }

  void open() {
    std::string error;
    state = LinuxLockState::open(
        desktop->display(), [this] { return **systemBus; }, [this] { return **sessionBus; },
        &error);
    ASSERT_TRUE(state) << error;
  }
  void watch() {
    state->watch([this] { ++announced; });
  }

  SessionIdVariable sessionId{nullptr};
  PrivateBus system;
  PrivateBus session;
  std::unique_ptr<BusConnection> systemBus;
  std::unique_ptr<BusConnection> sessionBus;
  QThread standins;
  std::unique_ptr<StandinLogind> logind;
  std::unique_ptr<StandinScreenSaver> saver;
  std::unique_ptr<LinuxLockState> state;
  int announced = 0;
};

TEST_F(LinuxLockStateTest, FindsTheSessionByIdThenByProcessThenAsTheUsersDisplay) {
  struct Case {
    const char* name;
    const char* sessionId;
    StandinLogind::Routes routes;
    std::string found;
  };
  const std::string c7 = StandinLogind::kSessionPath;
  const std::vector<Case> cases = {
      {"by id", "c7", {.byId = true}, c7},
      {"by process without an id", nullptr, {.byId = true, .byPid = true}, c7},
      {"by process when the id is unknown", "c9", {.byId = true, .byPid = true}, c7},
      {"as display", nullptr, {.asDisplay = true}, c7},
      {"as display when the id is unknown", "c9", {.byId = true, .asDisplay = true}, c7},
      {"none", "c7", {}, ""},
  };
  StandinLogind& logind = startLogind();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionIdVariable id(c.sessionId);
    logind.setRoutes(c.routes);
    open();
    EXPECT_EQ(state->sessionPath(), c.found);
    state.reset();
  }
}

TEST_F(LinuxLockStateTest, LockedHintIsReadAndItsChangesAnnounced) {
  StandinLogind& logind = startLogind();
  StandinScreenSaver& saver = startSaver();
  logind.setRoutes({.byPid = true});
  // With a logind session the screen saver is not asked.
  saver.setActive(true);
  open();
  EXPECT_FALSE(state->query());
  watch();

  logind.setLockedHint(true);
  ASSERT_TRUE(waitForQt([&] { return announced == 1; }));
  EXPECT_TRUE(state->query());

  logind.setLockedHint(false);
  ASSERT_TRUE(waitForQt([&] { return announced == 2; }));
  EXPECT_FALSE(state->query());

  for (const QVariant& wrongType : {QVariant(QString("true")), QVariant(1u), QVariant(1)}) {
    SCOPED_TRACE(wrongType.typeName());
    logind.setLockedHint(wrongType);
    EXPECT_FALSE(state->query());
  }
  // The session's signal reached the watcher and no saver's did.
  waitForQt([&] { return announced >= 5; });
  EXPECT_EQ(announced, 5);
}

TEST_F(LinuxLockStateTest, WithoutLogindTheScreenSaverDecides) {
  StandinScreenSaver& saver = startSaver();
  open();
  EXPECT_EQ(state->sessionPath(), "");
  EXPECT_FALSE(state->query());
  watch();

  saver.setActive(true);
  ASSERT_TRUE(waitForQt([&] { return announced == 1; }));
  EXPECT_TRUE(state->query());

  saver.setActive(false);
  ASSERT_TRUE(waitForQt([&] { return announced == 2; }));
  EXPECT_FALSE(state->query());
}

// The bound is far above the half second a call may wait, and far below the
// 25 s QtDBus would wait unasked.
constexpr auto kNoStall = std::chrono::seconds(3);

TEST_F(LinuxLockStateTest, AHungLogindIsNotLockedAndStallsNothing) {
  StandinLogind& logind = startLogind();
  logind.setRoutes({.byPid = true});
  logind.setHung(true);
  open();
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(state->query());
  EXPECT_LT(std::chrono::steady_clock::now() - start, kNoStall);
  EXPECT_EQ(state->sessionPath(), "");
  state.reset();

  // Found first, silent afterwards.
  logind.setHung(false);
  logind.setLockedHint(true);
  open();
  EXPECT_TRUE(state->query());
  logind.setHung(true);
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(state->query());
  EXPECT_LT(std::chrono::steady_clock::now() - start, kNoStall);
}

TEST_F(LinuxLockStateTest, NoBusAtAllIsNotLocked) {
  test::TempFolder nothing;
  BusConnection none("unix:path=" + nothing.path() + "/no-bus");
  std::string error;
  state = LinuxLockState::open(
      desktop->display(), [&] { return *none; }, [&] { return *none; }, &error);
  ASSERT_TRUE(state) << error;
  EXPECT_FALSE(state->query());
  watch();
  EXPECT_FALSE(state->query());
}

// A copy of sleep under `name`, running with `display` as its DISPLAY, seen
// under that name before the test goes on.
class NamedProcess {
 public:
  NamedProcess(const test::TempFolder& folder, const std::string& name,
               const std::string& display) {
    const std::string path = folder.path() + "/" + name;
    std::filesystem::copy_file("/bin/sleep", path,
                               std::filesystem::copy_options::overwrite_existing);
    pid_ = test::spawnProcess({path, "30"}, display);
    const std::string comm = "/proc/" + std::to_string(pid_) + "/comm";
    started_ = pid_ > 0 && test::waitUntil([&] {
                 std::ifstream in(comm);
                 std::string seen;
                 std::getline(in, seen);
                 return seen == name.substr(0, 15);
               });
  }
  ~NamedProcess() { test::terminateProcess(pid_); }
  bool started() const { return started_; }

 private:
  pid_t pid_ = -1;
  bool started_ = false;
};

TEST_F(LinuxLockStateTest, KnownLockerOnThisDisplayIsSeen) {
  struct Case {
    std::string name;
    std::string display;  // empty: the test's display
    bool locked;
  };
  const std::string number = localDisplayNumber(desktop->display());
  const std::vector<Case> cases = {
      {"xsecurelock", "", true},
      {"i3lock", "", true},
      {"slock", "", true},
      {"xtrlock", "", true},
      {"i3lock", ":" + number + ".0", true},
      {"i3lock", "unix:" + number, true},
      {"i3lock", ":" + number + "9", false},
      {"i3lock", "otherhost:" + number, false},
      {"i3lock-helper", "", false},
      {"sleep", "", false},
  };
  test::TempFolder folder;
  open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " on " + (c.display.empty() ? desktop->display() : c.display));
    EXPECT_FALSE(state->query());
    {
      NamedProcess locker(folder, c.name, c.display.empty() ? desktop->display() : c.display);
      ASSERT_TRUE(locker.started());
      EXPECT_EQ(state->query(), c.locked);
    }
    EXPECT_FALSE(state->query());
  }
}

// A locker covers the screen with a window of its own as it locks and takes
// it away as it unlocks: the change is announced then, not at the next poll.
TEST_F(LinuxLockStateTest, ALockersWindowComingAndGoingIsAnnounced) {
  xcb_connection_t* c = xcb_connect(desktop->display().c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  test::TempFolder folder;
  open();
  watch();
  EXPECT_FALSE(state->query());
  waitForQt([] { return true; });  // what the query left to look at
  ASSERT_EQ(announced, 0);

  auto locker = std::make_unique<NamedProcess>(folder, "i3lock", desktop->display());
  ASSERT_TRUE(locker->started());
  const xcb_window_t cover = xcb_generate_id(c);
  const std::uint32_t overrideRedirect = 1;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, cover, screen->root, 0, 0, 200, 100, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_OVERRIDE_REDIRECT,
                    &overrideRedirect);
  xcb_map_window(c, cover);
  syncWith(c);
  ASSERT_TRUE(waitForQt([&] { return announced > 0; })) << "no announcement of the lock";
  EXPECT_TRUE(state->query());

  const int before = announced;
  locker.reset();
  xcb_destroy_window(c, cover);
  syncWith(c);
  ASSERT_TRUE(waitForQt([&] { return announced > before; })) << "no announcement of the unlock";
  EXPECT_FALSE(state->query());
  xcb_disconnect(c);
}

TEST_F(LinuxLockStateTest, XscreensaverStatusOnTheRootSaysLock) {
  xcb_connection_t* c = xcb_connect(desktop->display().c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const xcb_atom_t status = test::internAtom(c, "_SCREENSAVER_STATUS");
  const xcb_atom_t lock = test::internAtom(c, "LOCK");
  const xcb_atom_t blank = test::internAtom(c, "BLANK");
  auto set = [&](xcb_atom_t type, std::uint8_t format, std::vector<std::uint32_t> values) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, status, type, format,
                        format == 32 ? values.size() : values.size() * 4, values.data());
    syncWith(c);
  };
  struct Case {
    const char* name;
    xcb_atom_t type;
    std::uint8_t format;
    std::vector<std::uint32_t> values;
    bool locked;
  };
  const std::vector<Case> cases = {
      {"lock", XCB_ATOM_INTEGER, 32, {lock, 1700000000, 0}, true},
      {"blank", XCB_ATOM_INTEGER, 32, {blank, 1700000000, 0}, false},
      {"off", XCB_ATOM_INTEGER, 32, {0, 1700000000, 0}, false},
      {"bytes", XCB_ATOM_STRING, 8, {lock}, false},
      {"empty", XCB_ATOM_INTEGER, 32, {}, false},
  };
  open();
  EXPECT_FALSE(state->query());
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    set(k.type, k.format, k.values);
    EXPECT_EQ(state->query(), k.locked);
  }
  xcb_delete_property(c, root, status);
  syncWith(c);
  EXPECT_FALSE(state->query());
  xcb_disconnect(c);
}

TEST_F(LinuxLockStateTest, ATopLevelWindowMappedOrUnmappedIsAChangeSignal) {
  open();
  watch();
  xcb_connection_t* c = xcb_connect(desktop->display().c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  // Override-redirect, as lockers' windows are: the window manager leaves it be.
  const std::uint32_t values[] = {1};
  const xcb_window_t window = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 50, 50, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_OVERRIDE_REDIRECT,
                    values);
  syncWith(c);
  QCoreApplication::processEvents();
  EXPECT_EQ(announced, 0) << "creating a window is no change";
  xcb_map_window(c, window);
  syncWith(c);
  ASSERT_TRUE(waitForQt([&] { return announced == 1; }));
  xcb_unmap_window(c, window);
  syncWith(c);
  ASSERT_TRUE(waitForQt([&] { return announced == 2; }));
  xcb_disconnect(c);
}

}  // namespace
}  // namespace kestrova
