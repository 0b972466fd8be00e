/*
 * Checks the text, badge, icon and device entries that TrayModel works out for the tray. Tests
 * change plain fixture fields, call a paint or fill method and read the model's public fields
 * back. Time moves by hand through a manual sequence, so the repeating session refresh can be
 * checked to the second.
 */
#include "app/tray_model.h"

#include <gtest/gtest.h>

#include "tests/support/manual_sequence.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

// The callbacks read the fields when called, so a test can change viewers, list or version between
// calls. tray comes last because it uses main and the fields above it.
struct Fixture {
  test::FakeClock clock;
  test::ManualSequence main{clock};
  std::size_t viewers = 0;
  int refreshes = 0;
  int changes = 0;
  std::vector<PairedDevice> list;
  std::optional<std::string> version;
  TrayModel tray{main, [this] {
                   TrayModel::Parts parts;
                   parts.sessionCount = [this] { return viewers; };
                   parts.devices = [this] { return list; };
                   parts.availableVersion = [this] { return version; };
                   parts.refreshModel = [this] { ++refreshes; };
                   return parts;
                 }()};
  Fixture() {
    tray.onChanged = [this] { ++changes; };
  }
};

TEST(TrayModelTest, SharingItemIconAndTooltipFollowThePause) {
  struct Case {
    bool paused;
    std::string item;
    bool pausedIcon;
    std::string tooltip;
  };
  const Case cases[] = {
      {false, "Stop Sharing", false, "Kestrova: 2 connected"},  // left as it was
      {true, "Resume Sharing", true, "Kestrova: sharing stopped"},
  };
  // Painting the unpaused state keeps the tooltip already there, while pausing overwrites it.
  // Either way onChanged fires once.
  for (const auto& c : cases) {
    Fixture f;
    f.tray.tooltip = "Kestrova: 2 connected";
    f.tray.paintSharing(c.paused);
    EXPECT_EQ(f.tray.sharingItem, c.item);
    EXPECT_EQ(f.tray.pausedIcon, c.pausedIcon);
    EXPECT_EQ(f.tray.tooltip, c.tooltip);
    EXPECT_EQ(f.changes, 1);
  }
}

TEST(TrayModelTest, SessionsAreRedoneEveryMinuteWhileAnybodyIsConnected) {
  Fixture f;
  f.viewers = 3;
  f.tray.fillSessions();
  EXPECT_EQ(f.tray.badge, 3);
  EXPECT_EQ(f.tray.tooltip, "Kestrova: 3 connected");
  EXPECT_TRUE(f.tray.sessionsTimerArmed());
  EXPECT_EQ(f.refreshes, 1);

  // The new count shows up at the next fill, which the timer makes 60 seconds after the first.
  f.viewers = 1;
  f.main.advance(59s);
  EXPECT_EQ(f.refreshes, 1);
  f.main.advance(1s);
  EXPECT_EQ(f.refreshes, 2);
  EXPECT_EQ(f.tray.tooltip, "Kestrova: 1 connected");

  // A fill in between restarts the minute rather than adding a second timer.
  f.main.advance(30s);
  // This fill is the third refresh, 30 seconds into the minute. A leftover timer would fire 30
  // seconds later and make the count 4 too early; the restarted one fires after the full 60.
  f.tray.fillSessions();
  f.main.advance(59s);
  EXPECT_EQ(f.refreshes, 3);
  f.main.advance(1s);
  EXPECT_EQ(f.refreshes, 4);

  // With nobody connected, the fill itself still refreshes, giving 5, but leaves no timer pending.
  f.viewers = 0;
  f.tray.fillSessions();
  EXPECT_EQ(f.tray.badge, 0);
  EXPECT_EQ(f.tray.tooltip, "Kestrova: nobody connected");
  EXPECT_FALSE(f.tray.sessionsTimerArmed());
  f.main.advance(10min);
  EXPECT_EQ(f.refreshes, 5);
  EXPECT_EQ(f.main.pendingCount(), 0u);
}

TEST(TrayModelTest, WhileSharingIsStoppedTheTooltipSaysSoAndTheBadgeCounts) {
  Fixture f;
  f.viewers = 1;
  f.tray.paintSharing(true);
  f.tray.fillSessions();
  EXPECT_EQ(f.tray.tooltip, "Kestrova: sharing stopped");
  EXPECT_EQ(f.tray.badge, 1);
  // Lets the timer refill the sessions, which must not bring the connected count back into the
  // tooltip.
  f.main.advance(TrayModel::kSessionsEvery);
  EXPECT_EQ(f.tray.tooltip, "Kestrova: sharing stopped");

  // Both calls are needed: unpausing leaves the old tooltip standing, and the fill then replaces
  // it.
  f.tray.paintSharing(false);
  f.tray.fillSessions();
  EXPECT_EQ(f.tray.tooltip, "Kestrova: 1 connected");
}

TEST(TrayModelTest, DevicesMenuNamesOwnersAndShowsAmpersands) {
  Fixture f;
  PairedDevice ann;
  ann.id = "d1";
  ann.name = "Ann";
  ann.owner = true;
  PairedDevice tom;
  tom.id = "d2";
  tom.name = "Tom & Jerry";
  PairedDevice markup;
  markup.id = "d3";
  // Each ampersand is doubled in the label, so two become four, while the title keeps the name as
  // given.
  markup.name = "<b>Eve</b> &&";
  f.list = {ann, tom, markup};
  f.tray.fillDevicesMenu();
  ASSERT_EQ(f.tray.devices.size(), 3u);
  struct Want {
    std::string id, title, label;
  };
  const Want want[] = {{"d1", "Ann (owner)", "Ann (owner)"},
                       {"d2", "Tom & Jerry", "Tom && Jerry"},
                       {"d3", "<b>Eve</b> &&", "<b>Eve</b> &&&&"}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(f.tray.devices[i].id, want[i].id);
    EXPECT_EQ(f.tray.devices[i].title, want[i].title);
    EXPECT_EQ(f.tray.devices[i].label, want[i].label);
    EXPECT_EQ(f.tray.devices[i].tooltip, "Click to remove this device");
  }
  // A second fill replaces the earlier entries instead of adding to them.
  f.list = {tom};
  f.tray.fillDevicesMenu();
  ASSERT_EQ(f.tray.devices.size(), 1u);
  EXPECT_EQ(f.tray.devices[0].id, "d2");
}

TEST(TrayModelTest, AnAvailableUpdateIsNamedInTheTooltip) {
  Fixture f;
  f.tray.tooltip = "Kestrova: nobody connected";
  f.tray.showUpdate();
  EXPECT_EQ(f.tray.tooltip, "Kestrova: nobody connected");
  f.version = "2.1";
  f.tray.showUpdate();
  EXPECT_EQ(f.tray.tooltip, "Kestrova 2.1 is available");
  // Both calls refresh the model, including the one that found no version and left the tooltip
  // alone.
  EXPECT_EQ(f.refreshes, 2);
}

}  // namespace
}  // namespace kestrova
