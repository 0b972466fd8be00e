// Unlocking a real screen locker from a viewer's messages: Debian's
// xsecurelock on a private Xvfb with openbox (:250 to :259), checking the
// password with a test authproto (tests/support/authproto_kestrova_test,
// which compares it with KESTROVA_TEST_PASSWORD; no PAM), found by the
// Linux lock state as a locker process on this display. The control, the
// lock-screen typing, the key typer on a thread of its own, the XTest poster
// and the XKB layout are the program's own; the buses are private and empty.
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/thread_sequence.h"
#include "control/control.h"
#include "control/key_typer.h"
#include "control/lock_screen_typing.h"
#include "platform/linux/event_poster_xtest.h"
#include "platform/linux/keyboard_layout_xkb.h"
#include "platform/linux/lock_state_linux.h"
#include "tests/support/bus_connection.h"
#include "tests/support/fake_clock.h"
#include "tests/support/manual_sequence.h"
#include "tests/support/private_bus.h"
#include "tests/support/private_desktop.h"
#include "tests/support/recording_log.h"
#include "tests/support/temp_folder.h"
#include "tests/support/viewer_text.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

constexpr char kPassword[] = "Kestrel-42";

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Whether a child of `parent` named `name` runs (xsecurelock's password
// prompt, auth_x11, comes and goes with each attempt).
bool childNamed(pid_t parent, const std::string& name) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = readFile(entry.path().string() + "/stat");
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    if (stat.substr(open + 1, close - open - 1) != name) continue;
    if (std::atol(stat.c_str() + close + 4) == parent) return true;  // ") S ppid"
  }
  return false;
}

// xsecurelock on `display`, up once it has grabbed the keyboard and mouse
// (it runs its command after `--` only then).
class Locker {
 public:
  explicit Locker(const std::string& display) {
    const std::string up = folder_.path() + "/up";
    pid_ = test::spawnProcess({"/usr/bin/env", "-u", "WAYLAND_DISPLAY",
                               std::string("KESTROVA_TEST_PASSWORD=") + kPassword,
                               std::string("XSECURELOCK_AUTHPROTO=") + KESTROVA_AUTHPROTO,
                               "XSECURELOCK_SAVER=saver_blank", "XSECURELOCK_BLANK_TIMEOUT=-1",
                               "/usr/bin/xsecurelock", "--", "/usr/bin/touch", up},
                              display);
    up_ = pid_ > 0 && waitUntil([&] { return access(up.c_str(), F_OK) == 0; });
  }
  ~Locker() {
    if (pid_ > 0) test::terminateProcess(pid_);
  }
  bool up() const { return up_; }
  pid_t pid() const { return pid_; }
  // Waits (10 s at most) for the locker to exit; its exit status, or -1.
  int exitStatus() {
    int status = -1;
    if (pid_ <= 0) return -1;
    const bool gone = waitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; });
    if (!gone) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  bool running() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  test::TempFolder folder_;
  pid_t pid_ = -1;
  bool up_ = false;
};

class UnlockXsecurelockTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { desktop = new test::PrivateDesktop(250, 259, "1280x800x24"); }
  static void TearDownTestSuite() {
    delete desktop;
    desktop = nullptr;
  }

  void SetUp() override {
    if (desktop->display().empty() || !desktop->windowManagerReady()) {
      GTEST_SKIP() << "no Xvfb with openbox on :250-:259";
    }
    if (access("/usr/bin/xsecurelock", X_OK) != 0) GTEST_SKIP() << "no xsecurelock";
    if (system.address().empty() || session.address().empty()) GTEST_SKIP() << "no dbus-daemon";
    setLogSink(log);
    systemBus = std::make_unique<test::BusConnection>(system.address());
    sessionBus = std::make_unique<test::BusConnection>(session.address());
    std::string error;
    // The typing thread's own lock state, asked afresh at every check.
    query = LinuxLockState::open(
        desktop->display(), [this] { return **systemBus; }, [this] { return **sessionBus; },
        &error);
    ASSERT_TRUE(query) << error;
    poster = XTestEventPoster::open(desktop->display().c_str());
    layout = XkbKeyboardLayout::open(desktop->display().c_str());
    ASSERT_TRUE(poster && layout);

    KeyTyper::Parts parts;
    parts.typing = typing;
    parts.poster = poster.get();
    parts.stillLocked = [this] { return query->query(); };
    typer = KeyTyper::create(parts);
    LockScreenTyping::Parts lock;
    lock.lockedNow = [this] { return locked.load(); };
    lock.layout = layout.get();
    lock.typer = typer;
    screen = std::make_unique<LockScreenTyping>(lock);
    control = Control::create(main, typing, *poster, [] { return Rect{0, 0, 1280, 800}; });
    control->setLockScreen(screen.get());
  }
  void TearDown() override {
    if (typer) typer->stop();
    typing->stop();
    setLogSink(nullptr);
  }

  // A viewer's unlock, as the control hands it on 0.6 s later.
  void unlock(const std::string& password) {
    test::sendText(*control, R"({"t":"unlock","s":")" + password + R"("})");
    main->runUntilIdle();
    main->advance(600ms);
  }
  // Waits for the typing queued so far to have been typed.
  void typed() {
    std::promise<void> done;
    typing->post([&] { done.set_value(); });
    done.get_future().wait();
  }

  // Whether the X server has any key down (modifiers included).
  static bool anyKeyDown() {
    xcb_connection_t* c = xcb_connect(desktop->display().c_str(), nullptr);
    auto* reply = xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr);
    bool down = false;
    for (int i = 0; reply && i < 32; ++i) down = down || reply->keys[i] != 0;
    std::free(reply);
    xcb_disconnect(c);
    return down;
  }

  static inline test::PrivateDesktop* desktop = nullptr;
  std::shared_ptr<test::RecordingLog> log = std::make_shared<test::RecordingLog>();
  test::PrivateBus system;
  test::PrivateBus session;
  std::unique_ptr<test::BusConnection> systemBus;
  std::unique_ptr<test::BusConnection> sessionBus;
  std::unique_ptr<LinuxLockState> query;
  std::unique_ptr<XTestEventPoster> poster;
  std::unique_ptr<XkbKeyboardLayout> layout;
  test::FakeClock clock;
  std::shared_ptr<test::ManualSequence> main = std::make_shared<test::ManualSequence>(clock);
  std::shared_ptr<ThreadSequence> typing = std::make_shared<ThreadSequence>("kestrova.keytyper");
  std::atomic<bool> locked{false};
  std::shared_ptr<KeyTyper> typer;
  std::unique_ptr<LockScreenTyping> screen;
  std::shared_ptr<Control> control;
};

TEST_F(UnlockXsecurelockTest, TheRightPasswordUnlocksAndAWrongOneDoesNot) {
  Locker locker(desktop->display());
  ASSERT_TRUE(locker.up()) << "xsecurelock did not lock";
  ASSERT_TRUE(query->query()) << "the locker is not seen";
  locked = true;

  unlock("wrong-password");
  typed();
  // Its prompt gives up on the attempt; the screen stays locked.
  EXPECT_TRUE(waitUntil([&] { return !childNamed(locker.pid(), "auth_x11"); }));
  EXPECT_TRUE(locker.running());
  EXPECT_TRUE(query->query());

  unlock(kPassword);
  typed();
  EXPECT_EQ(locker.exitStatus(), 0) << "xsecurelock did not accept the password";
  EXPECT_FALSE(query->query());
  EXPECT_FALSE(anyKeyDown()) << "a key or modifier was left down";
  for (const auto& line : log->lines()) {
    EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
    EXPECT_EQ(line.find("wrong-password"), std::string::npos) << line;
  }
}

TEST_F(UnlockXsecurelockTest, ASecondUnlockTypesNothingIntoTheUnlockedDesktop) {
  // A terminal that writes down whatever reaches it once the locker is gone.
  test::TempFolder folder;
  const std::string file = folder.path() + "/typed";
  pid_t xterm = test::spawnProcess({"/usr/bin/xterm", "-geometry", "80x10+0+0", "-e", "/bin/sh",
                                    "-c", "exec cat > '" + file + "'"},
                                   desktop->display());
  ASSERT_TRUE(waitUntil([&] { return access(file.c_str(), F_OK) == 0; }));
  {
    Locker locker(desktop->display());
    ASSERT_TRUE(locker.up()) << "xsecurelock did not lock";
    locked = true;
    unlock(kPassword);
    unlock(kPassword);
    typed();
    EXPECT_EQ(locker.exitStatus(), 0);
  }
  EXPECT_FALSE(anyKeyDown()) << "a key or modifier was left down";
  // What the second unlock would have typed after its Backspaces (the
  // password and Return) must be nowhere; a line of it would show in cat's
  // file once Return came.
  const pid_t probe = test::spawnProcess({"/usr/bin/xdotool", "type", "--delay", "20", "end\n"},
                                         desktop->display());
  EXPECT_TRUE(waitUntil([&] { return readFile(file).find("end\n") != std::string::npos; }))
      << "the terminal never got the keyboard back";
  EXPECT_TRUE(waitUntil([&] { return waitpid(probe, nullptr, WNOHANG) == probe; }));
  EXPECT_EQ(readFile(file), "end\n");
  const auto lines = log->lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "unlock: the computer is no longer locked, stopped typing"),
            lines.end());
  test::terminateProcess(xterm);
}

}  // namespace
}  // namespace kestrova
