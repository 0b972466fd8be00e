// Lock-screen typing end to end inside the program's own parts: the control
// hands `text` and `unlock` to the lock screen, which builds key lists from
// a fake layout, and the key typer posts them on a manual typing sequence
// to a recording poster, its pauses recorded instead of slept.
#include "control/lock_screen_typing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "control/control.h"
#include "control/key_typer.h"
#include "control/lock_watch.h"
#include "tests/support/fake_clock.h"
#include "tests/support/manual_sequence.h"
#include "tests/support/recording_log.h"
#include "tests/support/viewer_text.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using std::chrono::microseconds;

// A US-like layout: a (38), b (56, the Mac code of Shift on purpose), c (54)
// and 1 (10), each with its shifted form; Return's keysym types "\r", which
// must never become a character.
class FakeLayout final : public KeyboardLayout {
 public:
  std::string sourceId() override { return id; }
  std::string character(std::uint16_t, bool) override { return {}; }
  std::vector<KeymapKey> activeKeys() override {
    ++reads;
    return {{10, "1", "!"}, {36, "\r", "\r"}, {38, "a", "A"}, {54, "c", "C"}, {56, "b", "B"}};
  }
  std::string id = "us";
  int reads = 0;
};

std::string describe(const KeyEvent& key) {
  const std::string space = key.keymapKey ? "X" : "Mac";
  const unsigned code = key.keymapKey ? key.keymapKey : key.code;
  return space + std::to_string(code) + (key.down ? " down" : " up");
}

// What the typing thread did, in order, one line each ("X38 down", "Mac56
// up", "wait 10000"); the test's hook sees every key as it is posted.
class JournalPoster final : public EventPoster {
 public:
  bool postMouse(const MouseEvent&) override { return false; }
  bool postScroll(const ScrollEvent&) override { return false; }
  bool postKey(const KeyEvent& event) override {
    lines.push_back(describe(event));
    if (afterKey) afterKey(event);
    return true;
  }
  std::optional<Point> pointer() override { return std::nullopt; }

  std::vector<std::string> lines;
  std::function<void(const KeyEvent&)> afterKey;
};

class LockScreenTypingTest : public ::testing::Test {
 protected:
  LockScreenTypingTest() {
    setLogSink(log);
    KeyTyper::Parts parts;
    parts.typing = typing;
    parts.poster = &poster;
    parts.stillLocked = [this] {
      ++queries;
      return locked;
    };
    parts.pause = [this](microseconds d) {
      poster.lines.push_back("wait " + std::to_string(d.count()));
      waited += d;
    };
    typer = KeyTyper::create(parts);
    LockScreenTyping::Parts lockParts;
    lockParts.lockedNow = [this] { return locked; };
    lockParts.layout = &layout;
    lockParts.typer = typer;
    lockParts.wakeDisplay = [this] { ++wakes; };
    screen = std::make_unique<LockScreenTyping>(lockParts);
  }
  ~LockScreenTypingTest() override { setLogSink(nullptr); }

  // Runs the typing sequence and returns what it did.
  std::vector<std::string> typed() {
    poster.lines.clear();
    typing->runUntilIdle();
    return poster.lines;
  }

  std::shared_ptr<test::RecordingLog> log = std::make_shared<test::RecordingLog>();
  test::FakeClock clock;
  std::shared_ptr<test::ManualSequence> main = std::make_shared<test::ManualSequence>(clock);
  std::shared_ptr<test::ManualSequence> typing = std::make_shared<test::ManualSequence>(clock);
  JournalPoster poster;
  FakeLayout layout;
  bool locked = true;
  int queries = 0;
  int wakes = 0;
  microseconds waited{0};
  std::shared_ptr<KeyTyper> typer;
  std::unique_ptr<LockScreenTyping> screen;
};

std::vector<std::string> tap(const std::string& key, int holdMs = 10) {
  return {key + " down", "wait " + std::to_string(holdMs * 1000), key + " up"};
}

void append(std::vector<std::string>& to, const std::vector<std::string>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

TEST_F(LockScreenTypingTest, TypesTextAndUnlocksKeyByKeyWithTheirPauses) {
  screen->type("ab\nC\t", 45ms);
  std::vector<std::string> expected;
  append(expected, tap("X38"));
  expected.push_back("wait 45000");
  append(expected, tap("X56"));
  expected.push_back("wait 45000");
  append(expected, tap("Mac36"));  // line feed: Return
  expected.push_back("wait 45000");
  append(expected, {"Mac56 down", "wait 10000"});  // C: Shift held around its key
  append(expected, tap("X54"));
  append(expected, {"wait 10000", "Mac56 up", "wait 45000"});
  append(expected, tap("Mac48"));  // Tab
  expected.push_back("wait 45000");
  EXPECT_EQ(typed(), expected);

  waited = 0us;
  screen->unlock("Ab1");
  expected = {"Mac56 down", "wait 30000", "Mac56 up", "wait 700000"};
  for (int i = 0; i < 40; ++i) {
    append(expected, tap("Mac51"));
    expected.push_back("wait 12000");
  }
  expected.push_back("wait 200000");
  append(expected, {"Mac56 down", "wait 10000"});
  append(expected, tap("X38"));
  append(expected, {"wait 10000", "Mac56 up", "wait 45000"});
  append(expected, tap("X56"));
  expected.push_back("wait 45000");
  append(expected, tap("X10"));
  append(expected, {"wait 45000", "wait 300000"});
  append(expected, tap("Mac36"));
  EXPECT_EQ(typed(), expected);
  // 2.12 s, then 75 ms for the shifted character and 55 ms for each other.
  EXPECT_EQ(waited, 2120ms + 75ms + 55ms + 55ms);
  EXPECT_EQ(queries, 1 + 4);  // the text once, the unlock at each of its four checks
  // The layout is read once for both; a new layout id reads it again.
  EXPECT_EQ(layout.reads, 1);
  layout.id = "de";
  screen->type("a", 1ms);
  EXPECT_EQ(layout.reads, 2);
  EXPECT_TRUE(log->lines().empty());
}

TEST_F(LockScreenTypingTest, AnUnlockTypesNothingIntoADesktopThatIsNoLongerLocked) {
  // The first unlock's Return unlocks the screen; the second, queued behind
  // it, must not type its Backspaces, password and Return into the desktop.
  poster.afterKey = [this](const KeyEvent& key) {
    if (!key.keymapKey && key.code == 36 && !key.down) locked = false;
  };
  screen->unlock("Ab1");
  screen->unlock("Ab1");
  const auto lines = typed();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Mac36 up") << "nothing after the first unlock's Return";
  EXPECT_EQ(log->lines(),
            std::vector<std::string>{"unlock: the computer is no longer locked, stopped typing"});

  // Unlocked between the Backspaces and the password: the password is never
  // typed, and the held keys are let go.
  locked = true;
  int backspaces = 0;
  poster.afterKey = [&](const KeyEvent& key) {
    if (!key.keymapKey && key.code == 51 && key.down && ++backspaces == 40) locked = false;
  };
  screen->unlock("Ab1");
  for (const auto& line : typed()) EXPECT_EQ(line.find("X"), std::string::npos) << line;
  for (const auto& line : log->lines()) EXPECT_EQ(line.find("Ab1"), std::string::npos) << line;
}

TEST_F(LockScreenTypingTest, APasswordWithACharacterOfNoKeyTypesNothing) {
  screen->unlock("aä1");
  screen->unlock("\x1b\x7f");
  EXPECT_TRUE(typed().empty());
  EXPECT_EQ(log->lines(),
            (std::vector<std::string>{"unlock: 1 characters have no key on this keyboard layout",
                                      "unlock: 2 characters have no key on this keyboard layout"}));
  EXPECT_EQ(queries, 0);
}

TEST_F(LockScreenTypingTest, DroppingEndsTypingAtOnceAndLetsGoOfHeldKeys) {
  // Dropped while Shift is held for "C": Shift comes up, nothing else is
  // typed, and the request queued behind is gone too.
  screen->type("aCbbb", 45ms);
  screen->type("aaaa", 45ms);
  poster.afterKey = [this](const KeyEvent& key) {
    if (!key.keymapKey && key.code == 56 && key.down) screen->dropTyping();
  };
  EXPECT_EQ(typed(), (std::vector<std::string>{"X38 down", "wait 10000", "X38 up", "wait 45000",
                                               "Mac56 down", "Mac56 up"}));
  EXPECT_EQ(typer->waitingSteps(), 0u);
  // Typing goes on for a later request; a stopped typer takes none.
  poster.afterKey = nullptr;
  screen->type("a", 1ms);
  EXPECT_EQ(typed().size(), 4u);
  typer->stop();
  screen->type("a", 1ms);
  EXPECT_TRUE(typed().empty());
}

TEST_F(LockScreenTypingTest, WaitingTypingIsBounded) {
  // Four steps a character (down, hold, up, gap) and a check every 32.
  screen->type(std::string(24000, 'a'), 1ms);
  EXPECT_EQ(typer->waitingSteps(), 96000u + 750u);
  screen->type(std::string(1000, 'a'), 1ms);  // refused: it would pass the bound
  EXPECT_EQ(typer->waitingSteps(), 96750u);
  screen->type("a", 1ms);  // this one still fits
  EXPECT_EQ(typer->waitingSteps(), 96755u);
}

// Through the control, as viewers' messages arrive.
class ControlLockTest : public LockScreenTypingTest {
 protected:
  ControlLockTest() {
    control = Control::create(
        main, typing, poster,
        [] {
          return Rect{0, 0, 100, 100};
        },
        [](microseconds) {});
    control->setLockScreen(screen.get());
  }
  std::shared_ptr<Control> control;
};

TEST_F(ControlLockTest, TextAndUnlockGoToTheLockScreenWhileLocked) {
  test::sendText(*control, R"({"t":"text","s":"ab"})");
  main->runUntilIdle();
  EXPECT_EQ(typed(), (std::vector<std::string>{"X38 down", "wait 10000", "X38 up", "wait 45000",
                                               "X56 down", "wait 10000", "X56 up", "wait 45000"}));

  test::sendText(*control, R"({"t":"unlock","s":"ab"})");
  main->runUntilIdle();
  EXPECT_EQ(log->lines(),
            std::vector<std::string>{"unlock: typing the password at the lock screen"});
  EXPECT_EQ(wakes, 1);
  main->advance(599ms);
  EXPECT_EQ(typer->waitingSteps(), 0u);
  main->advance(1ms);
  const auto lines = typed();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "Mac56 down");
  EXPECT_EQ(lines.back(), "Mac36 up");
}

TEST_F(ControlLockTest, UnlockWhileNotLockedOnlyLogsEvenWhenPretendingToBeLocked) {
  locked = false;
  test::sendText(*control, R"({"t":"unlock","s":"ab"})");
  main->advance(1s);
  EXPECT_TRUE(typed().empty());
  EXPECT_EQ(wakes, 0);

  // The pretended lock is for the page only: the lock screen still sees the
  // real one.
  class Unlocked final : public LockState {
   public:
    bool query() override { return false; }
    void watch(std::function<void()>) override {}
  } state;
  LockWatch::Parts watchParts;
  watchParts.pretendLocked = true;
  LockWatch watch(*main, state, watchParts);
  watch.start();
  ASSERT_TRUE(watch.reported());
  LockScreenTyping::Parts parts;
  parts.lockedNow = [&watch] { return watch.lockedNow(); };
  parts.layout = &layout;
  parts.typer = typer;
  LockScreenTyping pretending(parts);
  control->setLockScreen(&pretending);
  test::sendText(*control, R"({"t":"unlock","s":"ab"})");
  main->advance(1s);
  EXPECT_TRUE(typed().empty());
  EXPECT_EQ(log->lines(), (std::vector<std::string>{"unlock ignored: the computer isn't locked",
                                                    "unlock ignored: the computer isn't locked"}));
}

}  // namespace
}  // namespace kestrova
