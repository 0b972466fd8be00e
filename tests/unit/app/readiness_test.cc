/*
 * Checks how Readiness keeps the computer awake, wakes and holds the display, and learns its power
 * facts. The sleep inhibitor double records each request and answers only when a test calls grant
 * or refuse with that request's index, so late answers can be staged. Work posted to the main and
 * background sequences waits until a test runs it, which shows on which of the two each step
 * happens.
 */
#include "app/readiness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/fake_clock.h"
#include "tests/support/manual_sequence.h"
#include "tests/support/memory_preferences.h"
#include "tests/support/recording_display_power.h"
#include "tests/support/recording_sleep_inhibitor.h"
#include "tests/support/temp_folder.h"

namespace kestrova {
namespace {

using Strings = std::vector<std::string>;

// readiness is declared last because it is built from the members above it. Its roots point into
// the temporary folder, so power facts come from files a test writes there.
class ReadinessTest : public ::testing::Test {
 protected:
  test::FakeClock clock;
  test::ManualSequence main{clock};
  test::ManualSequence background{clock};
  test::MemoryPreferences preferences;
  test::RecordingSleepInhibitor inhibitor;
  test::RecordingDisplayPower display;
  test::TempFolder root;
  Readiness readiness{main,      background, preferences,
                      inhibitor, &display,   {root.path() + "/proc", root.path() + "/sys"}};
};

TEST_F(ReadinessTest, NothingStoredAsksForTheIdleSleepInhibitorAtStart) {
  readiness.start();
  ASSERT_EQ(inhibitor.asked.size(), 1u);
  EXPECT_EQ(inhibitor.asked[0].request,
            (SleepInhibitor::Request{"idle:sleep", "Kestrova",
                                     "Kestrova keeps this computer reachable", "block"}));
  // Not held until logind says so.
  EXPECT_FALSE(readiness.awakeHeld());
  inhibitor.grant(0);
  EXPECT_TRUE(readiness.awakeHeld());
  EXPECT_EQ(readiness.awakeProblem(), "");
  readiness.apply();
  EXPECT_EQ(inhibitor.asked.size(), 1u);  // held: never asked twice
}

TEST_F(ReadinessTest, SwitchingOffReleasesAtOnceAndOnAgainAsksAnew) {
  readiness.start();
  inhibitor.grant(0);

  readiness.setStayAwake(false);
  EXPECT_FALSE(preferences.values.at("stayAwake"));
  EXPECT_TRUE(inhibitor.released(0));
  EXPECT_FALSE(readiness.awakeHeld());

  readiness.setStayAwake(true);
  ASSERT_EQ(inhibitor.asked.size(), 2u);
  inhibitor.grant(1);
  EXPECT_TRUE(readiness.awakeHeld());
  EXPECT_FALSE(inhibitor.released(1));
}

// The switch goes off while the request is still unanswered. A grant that arrives then has to be
// given back, or the computer would be kept awake against the setting.
TEST_F(ReadinessTest, AnAnswerThatComesAfterTheSwitchWentOffIsReleased) {
  readiness.start();
  readiness.setStayAwake(false);
  inhibitor.grant(0);
  EXPECT_TRUE(inhibitor.released(0));
  EXPECT_FALSE(readiness.awakeHeld());

  // Off and on again while the first request is out: that one answer is
  // kept, no second request is made.
  readiness.setStayAwake(true);
  readiness.setStayAwake(false);
  readiness.setStayAwake(true);
  // Two in all: the one from start, answered and released above, and the one from the first switch
  // on. Switching off and on again reuses the latter.
  ASSERT_EQ(inhibitor.asked.size(), 2u);
  inhibitor.grant(1);
  EXPECT_FALSE(inhibitor.released(1));
  EXPECT_TRUE(readiness.awakeHeld());
}

// Owned by a pointer so that the test can destroy it while its request is out. The late answer
// must not touch the gone object, and the inhibitor it brings must still be released.
TEST_F(ReadinessTest, AnAnswerAfterReadinessIsGoneIsReleased) {
  auto own = std::make_unique<Readiness>(main, background, preferences, inhibitor, &display,
                                         Readiness::Roots{});
  own->start();
  own.reset();
  inhibitor.grant(0);
  EXPECT_TRUE(inhibitor.released(0));
}

TEST_F(ReadinessTest, ARefusalIsReportedAndTheSwitchStillWorks) {
  preferences.values["stayAwake"] = true;
  readiness.start();
  inhibitor.refuse(0, "Access denied");
  EXPECT_FALSE(readiness.awakeHeld());
  EXPECT_EQ(readiness.awakeProblem(), "Access denied");
  // stayAwake is the user's setting and awakeHeld the actual state, so a refusal changes only the
  // second.
  EXPECT_TRUE(readiness.stayAwake());

  readiness.setStayAwake(false);
  EXPECT_EQ(readiness.awakeProblem(), "");  // off is not a problem
  readiness.setStayAwake(true);
  ASSERT_EQ(inhibitor.asked.size(), 2u);
  inhibitor.grant(1);
  EXPECT_TRUE(readiness.awakeHeld());
  EXPECT_EQ(readiness.awakeProblem(), "");
}

TEST_F(ReadinessTest, StoredOffTakesNothingAtStart) {
  // The fixture built readiness before this line, so the stored value has to be read after
  // construction for this to take effect.
  preferences.values["stayAwake"] = false;
  readiness.start();
  EXPECT_TRUE(inhibitor.asked.empty());
  EXPECT_FALSE(readiness.stayAwake());
}

TEST_F(ReadinessTest, WakeDisplayForcesDpmsOnOnlyWhereItIsEnabled) {
  readiness.wakeDisplay();
  EXPECT_EQ(display.calls, (Strings{"reset", "user activity"}));
  display.calls.clear();
  display.dpms = true;
  readiness.wakeDisplay();
  EXPECT_EQ(display.calls, (Strings{"reset", "dpms on", "user activity"}));
}

// Only changes act: true, true, false, false are two changes, and each makes one pair of calls.
TEST_F(ReadinessTest, HoldingTheDisplayTwiceSuspendsOnce) {
  readiness.holdDisplay(true);
  readiness.holdDisplay(true);
  EXPECT_TRUE(readiness.displayHeld());
  readiness.holdDisplay(false);
  readiness.holdDisplay(false);
  EXPECT_EQ(display.calls, (Strings{"suspend 1", "inhibit Kestrova: Kestrova is connected",
                                    "suspend 0", "uninhibit"}));
}

TEST_F(ReadinessTest, NoDisplayMeansNothingToWakeOrHold) {
  Readiness headless(main, background, preferences, inhibitor, nullptr, Readiness::Roots{});
  headless.wakeDisplay();
  headless.holdDisplay(true);
  // The hold is remembered even with a null display, where there is nothing to call.
  EXPECT_TRUE(headless.displayHeld());
  EXPECT_TRUE(display.calls.empty());
}

TEST_F(ReadinessTest, AutorestartIsUnreadableAndCannotBeEnabled) {
  EXPECT_EQ(readiness.autorestart(), std::nullopt);
  EXPECT_FALSE(readiness.autorestartReadable());
  std::optional<bool> result;
  readiness.enableAutorestart([&](bool ok) {
    EXPECT_TRUE(main.isCurrent());
    result = ok;
  });
  // This tests that the optional is empty, not that it holds false; the callback fills it once
  // main runs.
  EXPECT_FALSE(result);  // never before the call returns
  main.runUntilIdle();
  EXPECT_EQ(result, false);
}

TEST_F(ReadinessTest, PowerFactsAreReadInTheBackgroundAndStoredOnMain) {
  auto write = [&](const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(root.path() + path).parent_path());
    std::ofstream(root.path() + path) << text;
  };
  write("/proc/self/mountinfo", "22 1 253:1 / / rw,relatime - ext4 /dev/mapper/root rw\n");
  write("/sys/dev/block/253:1/dm/uuid", "CRYPT-LUKS2-0123-root\n");
  write("/sys/class/power_supply/BAT0/type", "Battery\n");

  bool done = false;
  readiness.refreshPower([&] {
    EXPECT_TRUE(main.isCurrent());
    done = true;
  });
  // Running main first shows that the read was not posted there. The background run then reads the
  // files, and its result reaches readiness only with the second run of main.
  main.runUntilIdle();
  EXPECT_FALSE(readiness.fileVault());  // nothing read on main
  background.runUntilIdle();
  EXPECT_FALSE(readiness.fileVault());  // nor stored off main
  main.runUntilIdle();
  EXPECT_TRUE(done);
  EXPECT_TRUE(readiness.fileVault());
  EXPECT_TRUE(readiness.hasBattery());
  EXPECT_EQ(readiness.autorestart(), std::nullopt);
}

TEST_F(ReadinessTest, StartAppliesThenReadsThePowerFacts) {
  readiness.start();
  EXPECT_EQ(inhibitor.asked.size(), 1u);
  // The read is posted but not run, so start itself does not wait for the files.
  EXPECT_EQ(background.pendingCount(), 1u);
}

}  // namespace
}  // namespace kestrova
