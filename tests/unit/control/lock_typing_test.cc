#include "control/lock_typing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/log.h"
#include "tests/support/recording_log.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using std::chrono::microseconds;
using Space = LockKey::Space;

// US keycodes; b's X keycode equals the Mac code of Shift on purpose, so a
// step that mixes the two up shows.
const LayoutMap kUs = {{"a", {38, false}}, {"b", {56, false}}, {"C", {54, true}},
                       {"A", {38, true}},  {"1", {10, false}}, {"!", {10, true}}};

LockStep down(Space space, std::uint32_t code) { return {LockStep::Kind::Down, {space, code}, {}}; }
LockStep up(Space space, std::uint32_t code) { return {LockStep::Kind::Up, {space, code}, {}}; }
LockStep wait(microseconds d) { return {LockStep::Kind::Pause, {}, d}; }
LockStep check() { return {LockStep::Kind::Check, {}, {}}; }

void append(std::vector<LockStep>& to, const std::vector<LockStep>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

microseconds total(const std::vector<LockStep>& steps) {
  microseconds sum{0};
  for (const auto& step : steps) sum += step.pause;
  return sum;
}

class LockTypingTest : public ::testing::Test {
 protected:
  LockTypingTest() { setLogSink(log); }
  ~LockTypingTest() override { setLogSink(nullptr); }
  std::shared_ptr<test::RecordingLog> log = std::make_shared<test::RecordingLog>();
};

TEST_F(LockTypingTest, TypesEachCharacterWithItsKeyAndShiftHeldAround) {
  const std::vector<LockStep> expected = {
      check(),
      down(Space::X, 38),
      wait(10ms),
      up(Space::X, 38),
      wait(45ms),  // a
      down(Space::X, 56),
      wait(10ms),
      up(Space::X, 56),
      wait(45ms),  // b
      down(Space::Mac, 36),
      wait(10ms),
      up(Space::Mac, 36),
      wait(45ms),  // line feed: Return
      down(Space::Mac, 56),
      wait(10ms),  // C: Shift down
      down(Space::X, 54),
      wait(10ms),
      up(Space::X, 54),
      wait(10ms),
      up(Space::Mac, 56),
      wait(45ms),  // Shift up
      down(Space::Mac, 48),
      wait(10ms),
      up(Space::Mac, 48),
      wait(45ms),  // tab: Tab
  };
  EXPECT_EQ(lockTypingSteps("ab\nC\t", 45ms, kUs), expected);
  // Characters without a key are dropped silently; CR, LF and CR LF each
  // press Return once.
  EXPECT_EQ(
      lockTypingSteps("ä\r\n€a\r", 5ms, kUs),
      (std::vector<LockStep>{check(), down(Space::Mac, 36), wait(10ms), up(Space::Mac, 36),
                             wait(5ms), down(Space::X, 38), wait(10ms), up(Space::X, 38), wait(5ms),
                             down(Space::Mac, 36), wait(10ms), up(Space::Mac, 36), wait(5ms)}));
  EXPECT_TRUE(lockTypingSteps("äé", 45ms, kUs).empty());
  EXPECT_TRUE(log->lines().empty());

  // A long text looks at the lock again before every 32nd key.
  const auto steps = lockTypingSteps(std::string(70, 'a') + "ä", 1ms, kUs);
  std::vector<std::size_t> checks;
  std::size_t keys = 0;
  for (const auto& step : steps) {
    if (step.kind == LockStep::Kind::Check) checks.push_back(keys);
    if (step.kind == LockStep::Kind::Down) ++keys;
  }
  EXPECT_EQ(checks, (std::vector<std::size_t>{0, 32, 64}));
  EXPECT_EQ(keys, 70u);
}

TEST_F(LockTypingTest, UnlockWakesThePromptClearsTheFieldTypesThePasswordAndPressesReturn) {
  std::vector<LockStep> expected = {
      check(), down(Space::Mac, 56), wait(30ms), up(Space::Mac, 56), wait(700ms), check()};
  for (int i = 0; i < 40; ++i) {
    append(expected, {down(Space::Mac, 51), wait(10ms), up(Space::Mac, 51), wait(12ms)});
  }
  append(expected, {wait(200ms), check()});
  append(expected, {down(Space::Mac, 56), wait(10ms), down(Space::X, 38), wait(10ms),
                    up(Space::X, 38), wait(10ms), up(Space::Mac, 56), wait(45ms)});  // A
  append(expected, {down(Space::X, 56), wait(10ms), up(Space::X, 56), wait(45ms)});  // b
  append(expected, {down(Space::X, 10), wait(10ms), up(Space::X, 10), wait(45ms)});  // 1
  append(expected, {wait(300ms), check(), down(Space::Mac, 36), wait(10ms), up(Space::Mac, 36)});

  const auto steps = unlockSteps("Ab1", kUs);
  EXPECT_EQ(steps, expected);
  // About 2.1 s, then 75 ms for a shifted character and 55 ms for others.
  EXPECT_EQ(total(steps), 2120ms + 75ms + 55ms + 55ms);
  EXPECT_TRUE(log->lines().empty());
}

TEST_F(LockTypingTest, UnlockTypesNothingWhenACharacterHasNoKey) {
  struct Case {
    std::string password;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"aä1", {"unlock: 1 characters have no key on this keyboard layout"}},
      {"Ab1\n", {"unlock: 1 characters have no key on this keyboard layout"}},
      {"\x1b\x7f\t", {"unlock: 3 characters have no key on this keyboard layout"}},
      {"e\u0301a€", {"unlock: 2 characters have no key on this keyboard layout"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    auto before = log->lines().size();
    EXPECT_TRUE(unlockSteps(c.password, kUs).empty());
    const auto lines = log->lines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + before, lines.end()), c.lines);
  }
  for (const auto& line : log->lines()) {
    for (const Case& c : cases) {
      if (!c.password.empty()) {
        EXPECT_EQ(line.find(c.password), std::string::npos) << line;
      }
    }
  }
}

}  // namespace
}  // namespace kestrova
