// Readiness with the real QtDBus inhibitor against a stand-in logind on a
// private system bus, and the accessibility-bus check against private
// session buses.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <QDBusConnection>
#include <QUuid>
#include <filesystem>
#include <optional>

#include "app/qt_main_sequence.h"
#include "app/readiness.h"
#include "platform/linux/accessibility_bus.h"
#include "platform/linux/sleep_inhibitor_logind.h"
#include "tests/integration/readiness_buses.h"
#include "tests/support/bus_connection.h"
#include "tests/support/manual_sequence.h"
#include "tests/support/memory_preferences.h"
#include "tests/support/qt_wait.h"

namespace kestrova {
namespace {

using test::StandinLogind;
using test::BusConnection;
using test::waitForQt;

// The descriptors of this process open on `name` ("pipe:[inode]"), each
// with whether it closes on exec.
std::vector<std::pair<int, bool>> descriptorsOn(const std::string& name) {
  // Both ends of a pipe carry the same inode name in /proc/self/fd, so one name finds the reading
  // and the writing end if both are open in this process.
  std::vector<std::pair<int, bool>> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    // The overload with an error code does not throw: a link that cannot be read gives an empty
    // path, which matches no pipe name and is skipped.
    if (std::filesystem::read_symlink(entry.path(), error).string() != name) continue;
    const int fd = std::stoi(entry.path().filename().string());
    found.emplace_back(fd, (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0);
  }
  return found;
}

class LogindInhibitor : public ::testing::Test {
 protected:
  void SetUp() override {
    // This has to come before the first use of logind(), which dereferences a pointer that is null
    // when the system bus did not start. Skipping here also keeps the test body from running.
    if (!test::readinessBuses().ready()) GTEST_SKIP() << "no private D-Bus daemon";
    logind().setAnswer(StandinLogind::Answer::kGrant);
  }
  StandinLogind& logind() { return *test::readinessBuses().logind; }

  QtMainSequence main;
  // The power-fact reads are not looked at here: they never run.
  test::FakeClock clock;
  test::ManualSequence background{clock};
  test::MemoryPreferences preferences;
  std::unique_ptr<SleepInhibitor> inhibitor = makeLogindSleepInhibitor();
  // Declared last because members are initialized in order and this one is built from those above;
  // it is also destroyed before them.
  Readiness readiness{main, background, preferences, *inhibitor, nullptr, {}};
};

TEST_F(LogindInhibitor, HeldFromStartAndReleasedAtOnceWhenSwitchedOff) {
  const std::size_t calls = logind().calls().size();
  // Locks are numbered from zero, so the count so far is the number of the next one: with 3
  // granted already, this test's first lock is 3 and its second is 4.
  const std::size_t lock = logind().granted();
  readiness.start();
  ASSERT_TRUE(waitForQt([&] { return readiness.awakeHeld(); }));
  // Exactly one request may have been made, and the fatal check also guards the back() that
  // follows against an empty list.
  ASSERT_EQ(logind().calls().size(), calls + 1);
  EXPECT_EQ(logind().calls().back(),
            (std::vector<std::string>{"idle:sleep", "Kestrova",
                                      "Kestrova keeps this computer reachable", "block"}));
  ASSERT_EQ(logind().granted(), lock + 1);
  EXPECT_FALSE(logind().released(lock));
  // The lock's end and the stand-in's end, and no other: a child process
  // started later inherits neither.
  const auto ends = descriptorsOn(logind().pipeName(lock));
  EXPECT_EQ(ends.size(), 2u);
  for (const auto& [fd, closesOnExec] : ends) EXPECT_TRUE(closesOnExec) << fd;

  readiness.setStayAwake(false);
  EXPECT_TRUE(logind().released(lock));  // no event loop turn needed
  EXPECT_FALSE(readiness.awakeHeld());

  // Switching on again makes a fresh request, so the new lock is number lock + 1 and the first
  // stays released.
  readiness.setStayAwake(true);
  ASSERT_TRUE(waitForQt([&] { return readiness.awakeHeld(); }));
  EXPECT_FALSE(logind().released(lock + 1));
}

TEST_F(LogindInhibitor, ARefusalIsReportedAndTheSwitchStillWorks) {
  logind().setAnswer(StandinLogind::Answer::kRefuse);
  readiness.start();
  ASSERT_TRUE(waitForQt([&] { return !readiness.awakeProblem().empty(); }));
  EXPECT_EQ(readiness.awakeProblem(), "Permission denied");
  EXPECT_FALSE(readiness.awakeHeld());

  logind().setAnswer(StandinLogind::Answer::kGrant);
  readiness.setStayAwake(false);
  readiness.setStayAwake(true);
  EXPECT_TRUE(waitForQt([&] { return readiness.awakeHeld(); }));
}

TEST_F(LogindInhibitor, NoLoginManagerIsSaidSo) {
  logind().leave();
  readiness.start();
  EXPECT_TRUE(waitForQt([&] { return !readiness.awakeProblem().empty(); }));
  logind().come();
  EXPECT_EQ(readiness.awakeProblem(), "no login manager (logind) answers");
  EXPECT_FALSE(readiness.awakeHeld());
}

TEST_F(LogindInhibitor, ALateLockNobodyWantsAnyMoreIsReleased) {
  logind().setAnswer(StandinLogind::Answer::kLate);
  const std::size_t calls = logind().calls().size();
  const std::size_t lock = logind().granted();
  readiness.start();
  ASSERT_TRUE(waitForQt([&] { return logind().calls().size() == calls + 1; }));
  readiness.setStayAwake(false);
  logind().answerLate();
  // The count is tested first, so released() is asked about this lock once it exists.
  EXPECT_TRUE(waitForQt([&] { return logind().granted() == lock + 1 && logind().released(lock); }));
  EXPECT_FALSE(readiness.awakeHeld());
}

TEST(LogindInhibitorWithoutBus, SaysNoLoginManagerAnswers) {
  test::TempFolder nothing;
  BusConnection none("unix:path=" + nothing.path() + "/no-bus");
  LogindSleepInhibitor inhibitor(*none);
  std::optional<SleepInhibitor::Reply> reply;
  inhibitor.request({"idle:sleep", "Kestrova", "Kestrova keeps this computer reachable", "block"},
                    [&](SleepInhibitor::Reply r) { reply = std::move(r); });
  EXPECT_FALSE(reply) << "answered inside the call";
  ASSERT_TRUE(waitForQt([&] { return reply.has_value(); }));
  EXPECT_EQ(reply->hold, nullptr);
  EXPECT_EQ(reply->problem, "no login manager (logind) answers");
}

// An empty result means that no answer came before the wait ended. It equals neither true nor
// false, so a timeout fails the callers' comparisons in both directions.
std::optional<bool> askAccessibilityBus(QDBusConnection bus) {
  std::optional<bool> answer;
  checkAccessibilityBus(bus, [&](bool ok) { answer = ok; });
  EXPECT_FALSE(answer) << "answered inside the call";
  // Starting at-spi-bus-launcher can take a while.
  waitForQt([&] { return answer.has_value(); });
  return answer;
}

TEST(AccessibilityBus, AnswersWhereTheDesktopsLauncherCanBeStarted) {
  test::PrivateBus desktop(test::PrivateBus::Services::kStandard);
  ASSERT_FALSE(desktop.address().empty()) << "no dbus-daemon";
  BusConnection bus(desktop.address());
  EXPECT_EQ(askAccessibilityBus(*bus), true);
}

// Two ways to have no service: a live bus where nothing provides it, and a connection whose socket
// path does not exist. Both must produce an answer of false rather than silence.
TEST(AccessibilityBus, FalseOnABusWithoutItAndWithoutABus) {
  test::PrivateBus bare(test::PrivateBus::Services::kNone);
  ASSERT_FALSE(bare.address().empty()) << "no dbus-daemon";
  BusConnection bus(bare.address());
  EXPECT_EQ(askAccessibilityBus(*bus), false);

  test::TempFolder nothing;
  BusConnection none("unix:path=" + nothing.path() + "/no-bus");
  EXPECT_EQ(askAccessibilityBus(*none), false);
}

TEST(AccessibilityBus, AWatchHearsTheServiceComeAndGo) {
  test::PrivateBus bare(test::PrivateBus::Services::kNone);
  ASSERT_FALSE(bare.address().empty()) << "no dbus-daemon";
  BusConnection watching(bare.address());
  // Declared before the watch, whose callback refers to it, so that it outlives the watch.
  int changes = 0;
  AccessibilityBusWatch watch(*watching, [&] { ++changes; });
  BusConnection service(bare.address());
  ASSERT_TRUE((*service).registerService("org.a11y.Bus"));
  // Waiting for the first change before giving the name up keeps the two events apart: 1 for its
  // arrival, 2 for its departure.
  EXPECT_TRUE(waitForQt([&] { return changes == 1; }));
  (*service).unregisterService("org.a11y.Bus");
  EXPECT_TRUE(waitForQt([&] { return changes == 2; }));
}

}  // namespace
}  // namespace kestrova
