// The display hold and the display wake on a private Xvfb (:180 to :189),
// seen through the server's own screen-saver state. The test sets a 1 s
// saver timeout on its own server; the program never does.
#include <xcb/screensaver.h>

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <cstdlib>

#include "app/qt_main_sequence.h"
#include "app/readiness.h"
#include "platform/linux/display_power_x11.h"
#include "platform/linux/sleep_inhibitor_logind.h"
#include "tests/integration/readiness_buses.h"
#include "tests/support/manual_sequence.h"
#include "tests/support/memory_preferences.h"
#include "tests/support/private_desktop.h"
#include "tests/support/qt_wait.h"
#include "tests/support/standin_screensaver.h"

namespace kestrova {
namespace {

struct SaverState {
  std::uint8_t state = XCB_SCREENSAVER_STATE_OFF;
  std::uint32_t idleMs = 0;
};

class DisplayPowerX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (desktop.display().empty()) GTEST_SKIP() << "no free display :180-:189";
    c = xcb_connect(desktop.display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    std::string error;
    power = X11DisplayPower::open(
        desktop.display(), [] { return QDBusConnection::sessionBus(); }, &error);
    ASSERT_TRUE(power) << error;
    readiness = std::make_unique<Readiness>(main, background, preferences, *inhibitor, power.get(),
                                            Readiness::Roots{});
  }
  void TearDown() override {
    readiness.reset();
    power.reset();
    if (c) xcb_disconnect(c);
  }

  SaverState saver() {
    auto* info = xcb_screensaver_query_info_reply(c, xcb_screensaver_query_info(c, root), nullptr);
    SaverState s;
    if (info) s = {info->state, info->ms_since_user_input};
    std::free(info);
    return s;
  }
  // The test's server only: blank after 1 s of idleness.
  void setSaverTimeout(std::int16_t seconds) {
    xcb_set_screen_saver(c, seconds, 0, XCB_BLANKING_PREFERRED, XCB_EXPOSURES_ALLOWED);
    xcb_force_screen_saver(c, XCB_SCREEN_SAVER_RESET);
    xcb_flush(c);
  }

  test::PrivateDesktop desktop{180, 189, "640x480x24"};
  xcb_connection_t* c = nullptr;
  xcb_window_t root = XCB_NONE;
  QtMainSequence main;
  // The power-fact reads are not looked at here: they never run.
  test::FakeClock clock;
  test::ManualSequence background{clock};
  test::MemoryPreferences preferences;
  std::unique_ptr<SleepInhibitor> inhibitor = makeLogindSleepInhibitor();
  std::unique_ptr<X11DisplayPower> power;
  std::unique_ptr<Readiness> readiness;
};

TEST_F(DisplayPowerX11, TheHoldKeepsTheSaverOffPastItsTimeoutAndReleaseLetsItCome) {
  readiness->holdDisplay(true);
  readiness->holdDisplay(true);
  setSaverTimeout(1);
  // The server's idle time runs well past the timeout with the saver off
  // at every look.
  bool stayedOff = true;
  ASSERT_TRUE(test::waitUntil([&] {
    SaverState s = saver();
    if (s.state == XCB_SCREENSAVER_STATE_ON) stayedOff = false;
    return s.idleMs > 2500;
  }));
  EXPECT_TRUE(stayedOff);

  // Held twice, released once: nothing holds it any more.
  readiness->holdDisplay(false);
  EXPECT_TRUE(test::waitUntil([&] { return saver().state == XCB_SCREENSAVER_STATE_ON; }));
}

TEST_F(DisplayPowerX11, WakeDisplayTurnsAnActiveSaverOff) {
  setSaverTimeout(1);
  ASSERT_TRUE(test::waitUntil([&] { return saver().state == XCB_SCREENSAVER_STATE_ON; }));
  readiness->wakeDisplay();
  EXPECT_TRUE(test::waitUntil([&] { return saver().state == XCB_SCREENSAVER_STATE_OFF; }));
}

TEST_F(DisplayPowerX11, ClosingTheProgramsConnectionEndsTheHold) {
  power->suspendScreenSaver(true);
  setSaverTimeout(1);
  ASSERT_TRUE(test::waitUntil([&] { return saver().idleMs > 1500; }));
  EXPECT_NE(saver().state, XCB_SCREENSAVER_STATE_ON);
  // As when the process dies: the server forgets the suspension, which is
  // why the program never changes the timeouts themselves.
  readiness.reset();
  power.reset();
  EXPECT_TRUE(test::waitUntil([&] { return saver().state == XCB_SCREENSAVER_STATE_ON; }));
}

TEST_F(DisplayPowerX11, TheDesktopsScreenSaverIsToldWhenItAnswers) {
  using Strings = std::vector<std::string>;
  // No screen-saver service yet: nothing is asked and nothing held back
  // for later.
  readiness->wakeDisplay();
  readiness->holdDisplay(true);
  readiness->holdDisplay(false);
  // Their "no owner" answers are in before the service comes: a call on the
  // same connection is answered after them, then the loop delivers them.
  QDBusConnection::sessionBus().interface()->isServiceRegistered("org.freedesktop.ScreenSaver");
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();

  test::StandinScreenSaver saverService(test::readinessBuses().session->address());
  ASSERT_TRUE(saverService.ready());
  readiness->wakeDisplay();
  ASSERT_TRUE(test::waitForQt([&] { return saverService.calls().size() == 1; }));
  readiness->holdDisplay(true);
  ASSERT_TRUE(test::waitForQt([&] { return saverService.calls().size() == 2; }));
  readiness->holdDisplay(false);
  ASSERT_TRUE(test::waitForQt([&] { return saverService.calls().size() == 3; }));
  EXPECT_EQ(
      saverService.calls(),
      (Strings{"SimulateUserActivity", "Inhibit Kestrova: Kestrova is connected", "UnInhibit 7"}));

  // Released before the cookie came back: it is given back on arrival.
  readiness->holdDisplay(true);
  readiness->holdDisplay(false);
  ASSERT_TRUE(test::waitForQt([&] { return saverService.calls().size() == 5; }));
  EXPECT_EQ(saverService.calls()[4], "UnInhibit 8");
}

}  // namespace
}  // namespace kestrova
