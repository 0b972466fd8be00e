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

#include "tests/support/private_desktop.h"

namespace kestrova {
namespace {

QMessageBox* shownBox() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
  }
  return nullptr;
}

QMessageBox* waitForBox() {
  for (int i = 0; i < 500; ++i) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    if (QMessageBox* box = shownBox()) return box;
  }
  return nullptr;
}

const Alert kAlert{"Allow “<b>Ann</b> & Bob” to use this computer?",
                   "It will see the screen & <i>be able</i> to click and type.",
                   {"Allow", "Don’t Allow"},
                   1,
                   std::nullopt};

TEST(QtAlerts, SheetsShowPlainTextAndEndOnceByKeyOrByCode) {
  QWidget window;
  window.resize(400, 300);
  window.show();
  QtAlertPresenter presenter([&] { return &window; });

  struct Case {
    const char* name;
    int key;     // 0: ended by code with button 1
    int answer;  // the button `ended` must get
  };
  for (const Case& c : {Case{"Enter takes the first", Qt::Key_Return, 0},
                        Case{"Escape takes the cancelling one", Qt::Key_Escape, 1},
                        Case{"code ends it", 0, 1}}) {
    SCOPED_TRACE(c.name);
    std::vector<int> ended;
    auto sheet = presenter.sheet(kAlert, [&](int button) { ended.push_back(button); });
    QMessageBox* box = waitForBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->text().toStdString(), kAlert.message);
    EXPECT_EQ(box->informativeText().toStdString(), kAlert.informative);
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
    for (int i = 0; i < 50 && ended.empty(); ++i) QApplication::processEvents();
    sheet->end(0);  // already ended: nothing
    EXPECT_EQ(ended, std::vector<int>{c.answer});
    EXPECT_FALSE(box->isVisible());
  }
}

TEST(QtAlerts, RunReturnsTheButtonChosen) {
  QtAlertPresenter presenter([] { return nullptr; });
  Alert alert{"Stop sharing this computer?", "Everyone is cut off.", {"Stop Sharing", "Cancel"}, 1,
              0};
  QTimer::singleShot(0, [] {
    QMessageBox* box = waitForBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(box->defaultButton()->text(), "Stop Sharing");
    box->escapeButton()->click();
  });
  EXPECT_EQ(presenter.run(alert), 1);
}

}  // namespace
}  // namespace kestrova

// Qt keeps its session-bus connection until the process ends, and libdbus
// then leaves one buffer behind.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  kestrova::test::PrivateDesktop desktop(200, 209, "1024x768x24");
  if (desktop.display().empty()) {
    std::fprintf(stderr, "no free display :200-:209\n");
    return 1;
  }
  setenv("DISPLAY", desktop.display().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
