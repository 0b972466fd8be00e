/*
 * Drives a Tracker by hand against fake windows, a recording grabber and a manual clock, checking
 * which target it picks, when it ticks and what it does to window frames. A tick chooses either
 * the front app's window or the whole display and posts the result to the main sequence, so grab
 * calls appear only after main has run. With fit on, a tick also resizes the window through the
 * fitter, which keeps the old frame until stop puts it back.
 */
#include "screen/tracker.h"

#include <gtest/gtest.h>

#include "tests/support/fake_clock.h"
#include "tests/support/fake_windows.h"
#include "tests/support/manual_sequence.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using test::FakeClock;
using test::FakeWindows;
using test::ManualSequence;
using test::RecordingGrabber;

constexpr int kOwnPid = 1000;
constexpr int kApp = 42;
const Rect kDisplay{0, 0, 1440, 900};
const Rect kAppFrame{100, 120, 800, 600};

WindowEntry entry(int pid, std::uint32_t number, Rect bounds) {
  WindowEntry e;
  e.ownerPid = pid;
  e.number = number;
  e.bounds = bounds;
  return e;
}

class TrackerTest : public ::testing::Test {
 protected:
  // The body runs after every member is built, so the tracker exists before the front app and
  // window list are filled in. Tests can replace either one later, because the tracker reads them
  // on use.
  TrackerTest() {
    windows.useSpecScreen();
    windows.front = kApp;
    windows.list = std::vector<WindowEntry>{entry(kApp, 7, kAppFrame)};
    windows.windows[7] = {};
    windows.focused[kApp] = 7;
  }

  // EXPECT does not leave the function, so the empty case needs its own return before back() is
  // called. The latest call must be a show, not a stop.
  CaptureTarget shown() {
    EXPECT_FALSE(grab.calls.empty());
    if (grab.calls.empty()) return {};
    EXPECT_FALSE(grab.calls.back().stop);
    return grab.calls.back().target;
  }

  // Members are built in this order and destroyed in reverse. The tracker uses all the others, so
  // it stays last.
  FakeClock clock;
  ManualSequence main{clock};
  FakeWindows windows;
  RecordingGrabber grab;
  Fitter fitter{windows, windows};
  Tracker tracker{main, grab, fitter, windows, windows, kOwnPid};
};

TEST_F(TrackerTest, StartsWithFitOnAndDeskOff) {
  EXPECT_TRUE(tracker.fit());
  EXPECT_FALSE(tracker.desk());
  EXPECT_FALSE(tracker.running());
}

TEST_F(TrackerTest, FrontWindowIsTheTargetWithDeskOff) {
  tracker.setFit(false);
  tracker.tick();
  EXPECT_TRUE(grab.calls.empty()) << "show is posted, not called";
  main.runUntilIdle();
  EXPECT_EQ(shown(), CaptureTarget::ofWindow(7, kAppFrame));
}

struct DisplayCase {
  const char* name;
  bool desk;
  bool locked;
  std::optional<int> front;
};

TEST_F(TrackerTest, DisplayTargetCases) {
  const DisplayCase cases[] = {
      {"desk on", true, false, kApp},
      {"locked", false, true, kApp},
      {"this program in front", false, false, kOwnPid},
      {"no front app", false, false, std::nullopt},
  };
  // Every row sets all three inputs, since the tracker keeps its desk flag and lock callback from
  // the row before. Fit stays on, so the empty write list shows that a display target skips the
  // fitter.
  for (const DisplayCase& c : cases) {
    tracker.setDesk(c.desk);
    bool locked = c.locked;
    tracker.locked = [&locked] { return locked; };
    windows.front = c.front;
    windows.writes.clear();
    EXPECT_EQ(tracker.currentTarget(), CaptureTarget::display(kDisplay)) << c.name;
    EXPECT_TRUE(windows.writes.empty()) << c.name << ": nothing is fitted";
  }
}

// The entries before faint each break one rule: wrong owner, layer 25, no number, no bounds, a
// side of 80, or alpha 0.09. Faint sits just inside the limits with 81 by 81 and alpha 0.1. It
// also beats the larger window behind it, because the first match in list order wins.
TEST_F(TrackerTest, FrontWindowRules) {
  WindowEntry other = entry(99, 1, {0, 0, 500, 500});
  WindowEntry layered = entry(kApp, 2, {0, 0, 500, 500});
  layered.layer = 25;
  WindowEntry noNumber = entry(kApp, 3, {0, 0, 500, 500});
  noNumber.number.reset();
  WindowEntry noBounds = entry(kApp, 4, {});
  noBounds.bounds.reset();
  WindowEntry narrow = entry(kApp, 5, {0, 0, 80, 500});
  WindowEntry flat = entry(kApp, 6, {0, 0, 500, 80});
  WindowEntry clear = entry(kApp, 8, {0, 0, 500, 500});
  clear.alpha = 0.09;
  WindowEntry faint = entry(kApp, 9, {1, 2, 81, 81});
  faint.alpha = 0.1;
  WindowEntry later = entry(kApp, 10, {0, 0, 900, 900});

  windows.list = std::vector<WindowEntry>{other, layered, noNumber, noBounds, narrow,
                                          flat,  clear,   faint,    later};
  EXPECT_EQ(tracker.frontWindow(kApp), (Tracker::FoundWindow{9, {1, 2, 81, 81}}));

  windows.list = std::vector<WindowEntry>{other, layered, noNumber, noBounds, narrow, flat, clear};
  EXPECT_EQ(tracker.frontWindow(kApp), std::nullopt);
  EXPECT_EQ(tracker.currentTarget(), CaptureTarget::display(kDisplay));

  windows.list = std::nullopt;  // the list cannot be had
  EXPECT_EQ(tracker.frontWindow(kApp), std::nullopt);
  EXPECT_EQ(tracker.currentTarget(), CaptureTarget::display(kDisplay));
}

TEST_F(TrackerTest, AWindowNotOnScreenGivesTheDisplay) {
  // The front app's window is minimised or on another desktop: it is not in
  // the on-screen list, though the app is in front.
  windows.list = std::vector<WindowEntry>{entry(99, 1, {0, 0, 500, 500})};
  EXPECT_EQ(tracker.currentTarget(), CaptureTarget::display(kDisplay));
}

TEST_F(TrackerTest, FitOnResizesTheFrontWindowOnce) {
  tracker.start();
  main.advance(2s);
  // The width is centred on the 1440 display: (1440 - 429) / 2 = 505.5, written as 506. Later
  // ticks within the two seconds add no writes, although the list still reports the old frame.
  EXPECT_EQ(windows.writes,
            (std::vector<std::string>{"size 7 429x814", "position 7 506,29", "size 7 429x814"}));
  EXPECT_EQ(fitter.saved().size(), 1u);
}

TEST_F(TrackerTest, FitOffLeavesWindowsAlone) {
  tracker.setFit(false);
  tracker.start();
  main.advance(1s);
  EXPECT_TRUE(windows.writes.empty());
}

TEST_F(TrackerTest, TicksAtOnceThenEvery350ms) {
  tracker.start();
  EXPECT_TRUE(tracker.running());
  EXPECT_EQ(windows.listQueries, 1) << "one tick at once";
  main.runUntilIdle();
  EXPECT_EQ(grab.calls.size(), 1u);

  // The period ends at exactly 350 ms, so 349 brings no tick and one more does. Ten further
  // periods give 2 + 10 = 12 queries, and an unchanged target is still shown on each tick.
  main.advance(349ms);
  EXPECT_EQ(windows.listQueries, 1);
  main.advance(1ms);
  EXPECT_EQ(windows.listQueries, 2);
  main.advance(350ms * 10);
  EXPECT_EQ(windows.listQueries, 12);
  EXPECT_EQ(grab.calls.size(), 12u);
}

TEST_F(TrackerTest, StartTwiceKeepsOneTimer) {
  tracker.start();
  tracker.start();
  EXPECT_EQ(windows.listQueries, 1);
  // Two periods add two ticks to the first one. A second timer would have added two more.
  main.advance(700ms);
  EXPECT_EQ(windows.listQueries, 3);
}

TEST_F(TrackerTest, StopCancelsTheTickStopsTheGrabAndRestores) {
  tracker.start();
  main.advance(700ms);
  ASSERT_EQ(fitter.saved().size(), 1u);
  windows.writes.clear();
  int queries = windows.listQueries;
  std::size_t calls = grab.calls.size();

  tracker.stop();
  EXPECT_FALSE(tracker.running());
  // The frame put back has y 100, while the list says 120, so it is not taken from the list
  // bounds.
  EXPECT_EQ(windows.writes,
            (std::vector<std::string>{"size 7 800x600", "position 7 100,100", "size 7 800x600"}))
      << "restored at once";
  EXPECT_EQ(grab.calls.size(), calls) << "grab.stop is posted";
  main.runUntilIdle();
  ASSERT_EQ(grab.calls.size(), calls + 1);
  EXPECT_TRUE(grab.calls.back().stop);

  main.advance(5s);
  EXPECT_EQ(windows.listQueries, queries);
  // Nothing may stay queued after stop, or a late tick could fit the window again.
  EXPECT_EQ(main.pendingCount(), 0u);

  // And it starts again.
  tracker.start();
  EXPECT_EQ(windows.listQueries, queries + 1);
  main.advance(350ms);
  EXPECT_EQ(windows.listQueries, queries + 2);
}

TEST_F(TrackerTest, ModeChangesTakeEffectAtTheNextTick) {
  tracker.setFit(false);
  tracker.start();
  main.runUntilIdle();
  EXPECT_EQ(shown(), CaptureTarget::ofWindow(7, kAppFrame));
  tracker.setDesk(true);
  // Running the posted work without moving the clock shows that setDesk posts no new target by
  // itself.
  main.runUntilIdle();
  EXPECT_EQ(shown(), CaptureTarget::ofWindow(7, kAppFrame));
  main.advance(350ms);
  EXPECT_EQ(shown(), CaptureTarget::display(kDisplay));
}

TEST_F(TrackerTest, SwitchingAppsFitsBothAndRestoresBoth) {
  windows.windows[8] = {};
  windows.focused[43] = 8;
  windows.list =
      std::vector<WindowEntry>{entry(kApp, 7, kAppFrame), entry(43, 8, {5, 5, 300, 300})};
  tracker.start();
  windows.front = 43;
  // The first window was fitted by the tick inside start, and this tick fits the second. Leaving
  // an app does not restore its window, so both frames stay saved until stop.
  main.advance(350ms);
  EXPECT_EQ(fitter.saved().size(), 2u);
  EXPECT_EQ(shown(), CaptureTarget::ofWindow(8, {5, 5, 300, 300}));
  tracker.stop();
  EXPECT_TRUE(fitter.saved().empty());
}

}  // namespace
}  // namespace kestrova
