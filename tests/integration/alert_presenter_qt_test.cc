// The Qt alerts on a private Xvfb: plain texts, Enter and Escape, and sheets
// that code can end.
#include "app/alert_presenter_qt.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/pairing_alert.h"
#include "app/settings_model.h"
#include "app/shell_actions.h"
#include "app/tray_icon_qt.h"
#include "app/tray_model.h"
#include "platform/linux/tray_host.h"
#include "tests/support/fake_clock.h"
#include "tests/support/manual_sequence.h"
#include "tests/support/private_desktop.h"
#include "tests/support/recording_shell.h"

namespace kestrova {
namespace {

// Finds the open alert by scanning Qt's top-level widgets, because the sheet handle gives the test
// no widget. Hidden boxes are passed over, so a sheet that has ended is not taken for the next
// one. The pointer is borrowed, and null means that no box is visible.
QMessageBox* shownBox() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
  }
  return nullptr;
}

// The rounds are counted, not timed. Each handles events for at most 10 ms and returns early when
// none are pending, so 500 rounds last about 5 s at the longest and far less on an idle loop.
QMessageBox* waitForBox() {
  for (int i = 0; i < 500; ++i) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    if (QMessageBox* box = shownBox()) return box;
  }
  return nullptr;
}

// Both texts carry tags and an ampersand, which Qt could take for rich text or a shortcut mark, so
// a presenter that interprets them fails the comparisons below. Button 1, the second one, is the
// one Escape must choose.
const Alert kAlert{"Allow “<b>Ann</b> & Bob” to use this computer?",
                   "It will see the screen & <i>be able</i> to click and type.",
                   {"Allow", "Don’t Allow"},
                   1,
                   std::nullopt};

TEST(QtAlerts, SheetsShowPlainTextAndEndOnceByKeyOrByCode) {
  QWidget window;
  window.resize(400, 300);
  window.show();
  // The presenter asks for its parent window through this callable, which holds a reference. The
  // window is declared first so that it outlives the presenter.
  QtAlertPresenter presenter([&] { return &window; });

  struct Case {
    const char* name;
    int key;     // 0: ended by code with button 1
    int answer;  // the button `ended` must get
  };
  // All three cases share one window and presenter. A box left visible by one case would be found
  // by waitForBox() in the next, which is one reason each round ends by checking that its box is
  // gone.
  for (const Case& c : {Case{"Enter takes the first", Qt::Key_Return, 0},
                        Case{"Escape takes the cancelling one", Qt::Key_Escape, 1},
                        Case{"code ends it", 0, 1}}) {
    SCOPED_TRACE(c.name);
    std::vector<int> ended;
    // The callback appends instead of storing a single value, so a second call would show up as an
    // extra element.
    auto sheet = presenter.sheet(kAlert, [&](int button) { ended.push_back(button); });
    QMessageBox* box = waitForBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->text().toStdString(), kAlert.message);
    EXPECT_EQ(box->informativeText().toStdString(), kAlert.informative);
    // text() gives back the string as it was set, whatever the format, so equal strings alone
    // would not prove that tags are shown literally. The labels that draw the text are checked
    // too, and those without text are skipped.
    for (QLabel* label : box->findChildren<QLabel*>()) {
      if (!label->text().isEmpty()) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
      }
    }
    if (c.key) {
      box->activateWindow();
      QTest::keyClick(box, static_cast<Qt::Key>(c.key));
    } else {
      sheet->end(1);
    }
    // The answer may need queued events to run first. The loop stops as soon as one arrives and
    // gives up after 50 rounds, leaving `ended` empty for the comparison to catch.
    for (int i = 0; i < 50 && ended.empty(); ++i) QApplication::processEvents();
    sheet->end(0);  // already ended: nothing
    // Compares the whole list: for the Enter case {0} passes, while {} (never answered) and {0, 0}
    // (answered twice) both fail.
    EXPECT_EQ(ended, std::vector<int>{c.answer});
    EXPECT_FALSE(box->isVisible());
  }
}

TEST(QtAlerts, RunReturnsTheButtonChosen) {
  QtAlertPresenter presenter([] { return nullptr; });
  Alert alert{"Stop sharing this computer?", "Everyone is cut off.", {"Stop Sharing", "Cancel"}, 1,
              0};
  // run() does not return until a button is chosen, so the click has to be queued beforehand. The
  // timer fires once run() spins the event loop, and waitForBox() then pumps events from inside
  // it.
  QTimer::singleShot(0, [] {
    QMessageBox* box = waitForBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
    // The trailing 0 of this alert makes its first button the default, even though the cancelling
    // button is 1.
    EXPECT_EQ(box->defaultButton()->text(), "Stop Sharing");
    box->escapeButton()->click();
  });
  EXPECT_EQ(presenter.run(alert), 1);
}

// With KESTROVA_SHOTS set, a picture of every alert the program asks and of
// the tray menu goes there for review. The alerts are the ones the actions
// and the pairing alert make, collected by recording fakes and then shown
// by the Qt presenter.
TEST(QtAlerts, SavesAPictureOfEveryAlertAndTheTrayMenuWhenAsked) {
  const char* folder = getenv("KESTROVA_SHOTS");
  if (!folder) GTEST_SKIP() << "KESTROVA_SHOTS is not set";
  test::FakeClock clock;
  test::ManualSequence main{clock};
  test::ShellLog log;
  test::RecordingAlerts recorded(log);
  test::RecordingPairing pairing(log);
  test::RecordingHub hub(log);
  test::RecordingUpdate update(log);
  SettingsModel model({}, clock, "Studio");
  ShellActions::Parts parts;
  parts.pairing = &pairing;
  parts.hub = &hub;
  parts.update = &update;
  parts.alerts = &recorded;
  parts.window = &recorded;
  parts.model = &model;
  ShellActions actions(std::move(parts));
  PairingAlert::Parts alertParts;
  alertParts.pairing = &pairing;
  alertParts.alerts = &recorded;
  alertParts.window = &recorded;
  PairingAlert pairingAlert(main, std::move(alertParts));

  // These calls raise the alerts in the same order as `names` lists them below; a new call needs a
  // new name in the same place.
  pairingAlert.askToAllow("r1", "<b>Ann</b> & Bob", false);
  pairingAlert.askToAllow("r2", "Tom", true);
  actions.confirmStop();
  actions.forgetDeviceItem(std::string("d1"), "Tom & Jerry");
  actions.checkForUpdates();
  // Each check is finished with its outcome before the next one starts, which gives one alert per
  // outcome.
  update.finish({Update::Outcome::Kind::UpToDate, ""});
  actions.checkForUpdates();
  update.finish({Update::Outcome::Kind::Failed, "the server answered 503"});
  const char* names[] = {"pair-new", "pair-renew", "stop-sharing", "remove-device",
                         "update-current", "update-failed"};
  // names[i] is paired with recorded.all[i] by position, so the counts must agree before the loop
  // indexes both.
  ASSERT_EQ(recorded.all.size(), std::size(names));

  QWidget window;
  window.resize(820, 600);
  window.show();
  QtAlertPresenter presenter([&] { return &window; });
  for (std::size_t i = 0; i < recorded.all.size(); ++i) {
    auto sheet = presenter.sheet(recorded.all[i]->alert, [](int) {});
    QMessageBox* box = waitForBox();
    ASSERT_TRUE(box);
    // Gives the box up to 20 rounds to lay itself out and paint before the picture is taken.
    for (int n = 0; n < 20; ++n) QApplication::processEvents(QEventLoop::AllEvents, 10);
    const std::string path = std::string(folder) + "/alert-" + names[i] + ".png";
    EXPECT_TRUE(box->grab().save(QString::fromStdString(path), "PNG")) << path;
    sheet->end(recorded.all[i]->alert.cancel);
  }

  TrayModel trayModel(main, [] {
    TrayModel::Parts tray;
    tray.sessionCount = [] { return std::size_t{2}; };
    tray.devices = [] {
      PairedDevice ann;
      ann.id = "d1";
      ann.name = "Ann";
      ann.owner = true;
      PairedDevice tom;
      tom.id = "d2";
      tom.name = "Tom & Jerry";
      return std::vector<PairedDevice>{ann, tom};
    };
    return tray;
  }());
  TrayHostProbe probe(getenv("DISPLAY") ? getenv("DISPLAY") : "");
  QtTray tray(trayModel, probe, QtTray::Actions{});
  trayModel.fillDevicesMenu();
  trayModel.fillSessions();
  // popup() returns at once, unlike exec(), so the test can go on to pump events and grab the open
  // menu.
  tray.menu().popup(QPoint(200, 100));
  for (int n = 0; n < 30; ++n) QApplication::processEvents(QEventLoop::AllEvents, 10);
  const std::string path = std::string(folder) + "/tray-menu.png";
  EXPECT_TRUE(tray.menu().grab().save(QString::fromStdString(path), "PNG")) << path;
  tray.menu().hide();
}

}  // namespace
}  // namespace kestrova

// Qt keeps its session-bus connection until the process ends, and libdbus
// then leaves one buffer behind.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no display, so it is answered before a server is started and works
  // where none can run.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  kestrova::test::PrivateDesktop desktop(200, 209, "1024x768x24");
  if (desktop.display().empty()) {
    std::fprintf(stderr, "no free display :200-:209\n");
    return 1;
  }
  // Both variables must be set before QApplication is constructed, since it picks its platform
  // plugin and connects to the display there. The final 1 overwrites values inherited from the
  // caller's session.
  setenv("DISPLAY", desktop.display().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
