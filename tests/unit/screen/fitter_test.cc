/*
 * Checks how a fitter chooses a frame shaped like the viewer's viewport and moves a window into
 * it. A fake window list logs the size and position writes as text, so a test can compare their
 * order. fit() saves a window's old place, and a saved window is left alone by later calls until
 * restoreAll() puts it back. A changed viewport restores too, but the new frame is applied by the
 * next fit().
 */
#include "screen/fitter.h"

#include <gtest/gtest.h>

#include "tests/support/fake_windows.h"

namespace kestrova {
namespace {

using test::FakeWindows;
using Strings = std::vector<std::string>;

class FitterTest : public ::testing::Test {
 protected:
  // Window 7 has the focus for 42. This body runs after fitter is built, so the fitter has to read
  // the screen and the focus when called, not when constructed.
  FitterTest() {
    windows.useSpecScreen();
    windows.windows[7] = {};
    windows.focused[42] = 7;
  }
  FakeWindows windows;
  Fitter fitter{windows, windows};
};

struct FrameCase {
  double vw, vh;
  Rect expected;
};

TEST_F(FitterTest, TargetFramesForPhoneAndTabletViewports) {
  // The width is the viewport's times 1.1 and the height follows its shape: 390 × 1.1 = 429 and
  // 429 × 740 / 390 = 814. In the second row the height would be 928, above the 867 available, so
  // it is 867 and the width 867 × 390 / 844 = 400.6.
  const FrameCase cases[] = {
      {390, 740, {506, 29, 429, 814}},
      {390, 844, {520, 29, 401, 867}},
      {1024, 700, {157, 29, 1126, 770}},
  };
  for (const FrameCase& c : cases) {
    fitter.setViewport(c.vw, c.vh);
    EXPECT_EQ(fitter.targetFrame(), c.expected) << c.vw << "x" << c.vh;
  }
}

TEST_F(FitterTest, TargetFrameWithoutScreens) {
  windows.screenList.clear();
  // With no screen to measure, a fixed frame is used and not one worked out from the viewport,
  // which would be 429x814.
  EXPECT_EQ(fitter.targetFrame(), (Rect{0, 30, 430, 820}));
}

TEST_F(FitterTest, NarrowViewportIsWidenedTo380) {
  fitter.setViewport(201, 400);  // 201 × 1.1 = 221.1 < 380
  Rect t = fitter.targetFrame();
  EXPECT_EQ(t.w, 380);
  EXPECT_EQ(t.h, 756);  // 380 / (201 / 400) = 756.2
  EXPECT_EQ(t.x, 530);
}

TEST_F(FitterTest, VisibleFrameOffsetMovesTheTarget) {
  // A 30-point panel at the top and a 60-point panel on the left.
  windows.screenList = {{{0, 0, 1440, 900}, {60, 0, 1380, 870}}};
  // The visible frame's y counts from the bottom of the screen: 900 − 870 leaves 30 points at the
  // top, and a gap of 4 makes 34.
  Rect t = fitter.targetFrame();
  EXPECT_EQ(t.y, 34);
  EXPECT_EQ(t.x, 536);  // 60 + (1380 − 429) / 2 = 535.5
}

TEST_F(FitterTest, FitsAStandardWindowSizePositionSize) {
  fitter.fit(42);
  // The size is written on both sides of the move, so the last write is made with the window in
  // its new place.
  EXPECT_EQ(windows.writes, (Strings{"size 7 429x814", "position 7 506,29", "size 7 429x814"}));
  ASSERT_EQ(fitter.saved().size(), 1u);
  EXPECT_EQ(fitter.saved()[0].origin.x, 100);
  EXPECT_EQ(fitter.saved()[0].size, (Size{800, 600}));
}

TEST_F(FitterTest, FitsOnceUntilRestoreAll) {
  fitter.fit(42);
  windows.writes.clear();
  windows.windows[7].position = Point{300, 300};  // moved by hand
  fitter.fit(42);
  EXPECT_TRUE(windows.writes.empty());
  EXPECT_EQ(windows.windows[7].position->x, 300) << "the hand's move stays";
  fitter.restoreAll();
  EXPECT_EQ(windows.windows[7].position->x, 100);
  windows.windows[7].position = Point{250, 300};
  windows.writes.clear();
  fitter.fit(42);
  EXPECT_EQ(windows.writes.size(), 3u);
  EXPECT_EQ(fitter.saved()[0].origin.x, 250);
}

TEST_F(FitterTest, FallsBackToTheMainWindow) {
  windows.focused.clear();
  windows.mainOf[42] = 7;
  fitter.fit(42);
  EXPECT_EQ(windows.writes.size(), 3u);
}

TEST_F(FitterTest, NoWindowDoesNothing) {
  fitter.fit(43);
  EXPECT_TRUE(windows.writes.empty());
  EXPECT_TRUE(fitter.saved().empty());
  EXPECT_TRUE(fitter.skipped().empty());
}

struct SkipCase {
  const char* name;
  FakeWindows::Window window;
};

TEST_F(FitterTest, SkipsWindowsItMustNotResize) {
  FakeWindows::Window dialog, noSubrole, fullScreen, noPosition, noSize;
  dialog.standard = false;
  // A window that cannot say whether it is standard is treated as not standard.
  noSubrole.standard = std::nullopt;
  fullScreen.fullScreen = true;
  noPosition.position = std::nullopt;
  noSize.size = std::nullopt;
  const SkipCase cases[] = {{"dialog", dialog},
                            {"no subrole", noSubrole},
                            {"full screen", fullScreen},
                            {"no position", noPosition},
                            {"no size", noSize}};
  for (const SkipCase& c : cases) {
    windows.windows[7] = c.window;
    fitter.fit(42);
    // The second call must not add the window to the skipped list again.
    fitter.fit(42);
    EXPECT_TRUE(windows.writes.empty()) << c.name;
    EXPECT_TRUE(fitter.saved().empty()) << c.name;
    EXPECT_EQ(fitter.skipped(), (std::vector<WindowElement>{{7}})) << c.name;
    fitter.restoreAll();
    EXPECT_TRUE(fitter.skipped().empty()) << c.name;
  }
}

TEST_F(FitterTest, RestoreAllNewestFirstThenForgets) {
  windows.windows[8] = {};
  windows.windows[8].position = Point{10, 20};
  windows.windows[8].size = Size{500, 400};
  windows.focused[43] = 8;
  fitter.fit(42);
  fitter.fit(43);
  windows.writes.clear();
  fitter.restoreAll();
  EXPECT_EQ(windows.writes, (Strings{"size 8 500x400", "position 8 10,20", "size 8 500x400",
                                     "size 7 800x600", "position 7 100,100", "size 7 800x600"}));
  EXPECT_TRUE(fitter.saved().empty());
  windows.writes.clear();
  fitter.restoreAll();
  EXPECT_TRUE(windows.writes.empty());
}

TEST_F(FitterTest, RestoreAllToleratesAClosedWindow) {
  fitter.fit(42);
  windows.windows.erase(7);
  windows.writes.clear();
  fitter.restoreAll();
  // The three writes are still tried for the closed window, and its entry goes all the same.
  EXPECT_EQ(windows.writes.size(), 3u);
  EXPECT_TRUE(fitter.saved().empty());
}

TEST_F(FitterTest, SetViewportIgnoresSmallAndNearlyEqualSizes) {
  fitter.fit(42);
  windows.writes.clear();
  fitter.setViewport(150, 600);
  fitter.setViewport(390, 250);
  fitter.setViewport(391, 741);
  EXPECT_EQ(fitter.viewport(), (Size{390, 740}));
  EXPECT_TRUE(windows.writes.empty());
  EXPECT_EQ(fitter.saved().size(), 1u);
}

TEST_F(FitterTest, NewViewportRestoresAndRefits) {
  fitter.fit(42);
  windows.writes.clear();
  fitter.setViewport(430, 932);
  EXPECT_EQ(fitter.viewport(), (Size{430, 932}));
  // These are the writes of the restore alone; the window keeps its own size until the next fit().
  EXPECT_EQ(windows.writes, (Strings{"size 7 800x600", "position 7 100,100", "size 7 800x600"}));
  EXPECT_TRUE(fitter.saved().empty());
  windows.writes.clear();
  fitter.fit(42);
  // w = 473, h = 473 / (430 / 932) = 1025.2 > 867: h = 867, w = 400.0.
  EXPECT_EQ(windows.writes, (Strings{"size 7 400x867", "position 7 520,29", "size 7 400x867"}));
}

TEST_F(FitterTest, OneDimensionChangedByTwoIsANewViewport) {
  fitter.setViewport(392, 740);
  EXPECT_EQ(fitter.viewport(), (Size{392, 740}));
}

}  // namespace
}  // namespace kestrova
