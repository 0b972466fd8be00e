#include "control/lock_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"
#include "tests/support/fake_clock.h"
#include "tests/support/manual_sequence.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using Journal = std::vector<std::string>;

// A lock state the test flips; a signal is delivered only when the test
// sends one.
class FakeLockState final : public LockState {
 public:
  bool query() override { return locked; }
  void watch(std::function<void()> changed) override { changed_ = std::move(changed); }
  void signal() {
    ASSERT_TRUE(changed_) << "signal before watch";
    changed_();
  }

  bool locked = false;

 private:
  std::function<void()> changed_;
};

// Capture log lines go into the same journal as wakes and change calls, so
// the order of all three shows.
class JournalLog final : public LogSink {
 public:
  explicit JournalLog(Journal& journal) : journal_(journal) {}
  void write(LogKind kind, std::string_view line) override {
    std::lock_guard lock(mutex_);
    if (kind == LogKind::Capture) journal_.emplace_back(line);
  }

 private:
  std::mutex mutex_;
  Journal& journal_;
};

class LockWatchTest : public ::testing::Test {
 protected:
  LockWatchTest() {
    setLogSink(std::make_shared<JournalLog>(journal));
    LockWatch::Parts parts;
    parts.viewerCount = [this] { return viewers; };
    parts.paused = [this] { return paused; };
    parts.wakeDisplay = [this] {
      const auto at = std::chrono::duration_cast<std::chrono::seconds>(clock.monoNow() - begin);
      journal.push_back("wake at " + std::to_string(at.count()) + " s");
    };
    watch = std::make_unique<LockWatch>(main, state, std::move(parts));
    watch->onChange = [this](bool locked) {
      journal.push_back(std::string("change ") + (locked ? "true" : "false"));
    };
  }
  ~LockWatchTest() override {
    watch.reset();
    setLogSink(nullptr);
  }

  // What happened since the last call.
  Journal take() {
    Journal out;
    out.swap(journal);
    return out;
  }

  test::FakeClock clock;
  test::ManualSequence main{clock};
  const MonoTime begin = clock.monoNow();
  FakeLockState state;
  std::size_t viewers = 0;
  bool paused = false;
  Journal journal;
  std::unique_ptr<LockWatch> watch;
};

TEST_F(LockWatchTest, FollowsTheLockAndKeepsTheWatchedDisplayAwake) {
  struct Step {
    const char* what;
    std::function<void()> act;
    Journal expected;
    bool locked;
    bool keepingAwake;
  };
  // Times in the wakes are seconds since the test began.
  const std::vector<Step> steps = {
      {"start reads the first value without a callback",
       [&] {
         state.locked = true;
         watch->start();
       },
       {},
       true,
       false},
      {"a signal for the recorded state writes and calls nothing",
       [&] { state.signal(); },
       {},
       true,
       false},
      {"a signalled change writes its line and calls once",
       [&] {
         state.locked = false;
         state.signal();
       },
       {"screen unlocked", "change false"},
       false,
       false},
      {"a change no signal announced waits for the poll",
       [&] {
         state.locked = true;
         main.advance(2900ms);
       },
       {},
       false,
       false},
      {"the poll picks it up within 3 s",
       [&] { main.advance(100ms); },
       {"screen locked", "change true"},
       true,
       false},
      {"locked with no viewer starts no keep-awake", [&] { main.advance(60s); }, {}, true, false},
      {"the first viewer starts it at once",
       [&] {
         viewers = 1;
         watch->updateKeepAwake();
       },
       {"wake at 63 s"},
       true,
       true},
      {"and wakes every 20 s",
       [&] { main.advance(40s); },
       {"wake at 83 s", "wake at 103 s"},
       true,
       true},
      {"a second viewer restarts it without doubling it",
       [&] {
         viewers = 2;
         watch->updateKeepAwake();
         main.advance(20s);
       },
       {"wake at 103 s", "wake at 123 s"},
       true,
       true},
      {"pausing stops it and starts none",
       [&] {
         paused = true;
         watch->updateKeepAwake();
         main.advance(60s);
       },
       {},
       true,
       false},
      {"resuming starts it again",
       [&] {
         paused = false;
         watch->updateKeepAwake();
       },
       {"wake at 183 s"},
       true,
       true},
      {"unlocking stops it before the change is told",
       [&] {
         state.locked = false;
         state.signal();
         main.advance(60s);
       },
       {"screen unlocked", "change false"},
       false,
       false},
      {"locking while watched wakes before the change is told",
       [&] {
         state.locked = true;
         state.signal();
       },
       {"screen locked", "wake at 243 s", "change true"},
       true,
       true},
      {"the last viewer leaving stops it",
       [&] {
         viewers = 0;
         watch->updateKeepAwake();
         main.advance(60s);
       },
       {},
       true,
       false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_EQ(take(), step.expected);
    EXPECT_EQ(watch->locked(), step.locked);
    EXPECT_EQ(watch->lockedNow(), step.locked);
    EXPECT_EQ(watch->keepingAwake(), step.keepingAwake);
  }
}

TEST_F(LockWatchTest, StartedUnlockedWatchesTooAndItsTimersEndWithIt) {
  viewers = 1;
  watch->start();
  EXPECT_FALSE(watch->locked());
  EXPECT_TRUE(take().empty());

  state.locked = true;
  main.advance(3s);
  EXPECT_EQ(take(), (Journal{"screen locked", "wake at 3 s", "change true"}));

  watch.reset();
  main.advance(60s);
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(main.pendingCount(), 0u);
}

TEST(LockWatchReported, IsLockedOrPretended) {
  struct Case {
    bool pretend;
    bool locked;
    bool reported;
  };
  for (const Case& c : std::vector<Case>{
           {false, false, false}, {false, true, true}, {true, false, true}, {true, true, true}}) {
    SCOPED_TRACE(std::to_string(c.pretend) + " " + std::to_string(c.locked));
    test::FakeClock clock;
    test::ManualSequence main{clock};
    FakeLockState state;
    state.locked = c.locked;
    LockWatch::Parts parts;
    parts.pretendLocked = c.pretend;
    LockWatch watch(main, state, std::move(parts));
    watch.start();
    EXPECT_EQ(watch.reported(), c.reported);
    // Pretending never makes the screen count as locked for typing.
    EXPECT_EQ(watch.locked(), c.locked);
    EXPECT_EQ(watch.lockedNow(), c.locked);
  }
}

TEST(LockWatchReported, PretendingIsAnyValueOfTheVariable) {
  for (const char* value : {"1", "0", ""}) {
    SCOPED_TRACE(value);
    ASSERT_EQ(setenv("KESTROVA_PRETEND_LOCKED", value, 1), 0);
    EXPECT_TRUE(LockWatch::pretendLockedFromEnvironment());
  }
  ASSERT_EQ(unsetenv("KESTROVA_PRETEND_LOCKED"), 0);
  EXPECT_FALSE(LockWatch::pretendLockedFromEnvironment());
}

}  // namespace
}  // namespace kestrova
