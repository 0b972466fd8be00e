// The program's own windows through AT-SPI2. Qt serves their accessible
// tree on the main thread, the very thread that asks for the focus: a call
// into them could only end at the timeout, and the whole main sequence
// would stand still meanwhile. Here the test process is that program, with
// a focused field of its own, on a private Xvfb with openbox (:210 to :219)
// and a private session bus whose org.a11y.Bus starts the desktop's
// at-spi-bus-launcher.
#include <atspi/atspi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/linux/accessibility_atspi.h"
#include "platform/linux/accessibility_flag.h"
#include "tests/support/private_bus.h"
#include "tests/support/private_desktop.h"
#include "tests/support/qt_wait.h"
#include "tests/support/temp_folder.h"

namespace kestrova {
namespace {

// Whether the accessibility registry lists a program of process `pid`.
bool listed(int pid) {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (desktop == nullptr) return false;
  bool found = false;
  const int apps = atspi_accessible_get_child_count(desktop, nullptr);
  for (int i = 0; i < apps && !found; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (app == nullptr) continue;
    found = static_cast<int>(atspi_accessible_get_process_id(app, nullptr)) == pid;
    g_object_unref(app);
  }
  g_object_unref(desktop);
  return found;
}

TEST(AccessibilityOwnWindow, ItsOwnWindowInFrontIsNotAskedFromItsOwnThread) {
  AccessibilityAtspi accessibility;
  QWidget window;
  window.setWindowTitle("Own window");
  auto* first = new QLineEdit(&window);
  auto* second = new QLineEdit(&window);
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(first);
  layout->addWidget(second);
  window.show();
  ASSERT_TRUE(test::waitForQt([&] {
    window.activateWindow();
    return window.isActiveWindow();
  })) << "the window did not become active";
  ASSERT_TRUE(test::waitForQt([] { return listed(getpid()); })) << "not on the accessibility bus";
  first->setFocus();

  // Long, so that a call waiting for this thread's own answer stands out.
  accessibility.setTimeout(std::chrono::seconds(5));
  QElapsedTimer took;
  took.start();
  // Its own window in front: nothing, without asking it.
  EXPECT_FALSE(accessibility.focused(getpid()));
  EXPECT_LT(took.elapsed(), 2500);
}

}  // namespace
}  // namespace kestrova

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests (at build time) needs no desktop.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  // The display, the buses and the accessibility bridge must be set before
  // Qt starts: the launcher keeps its flag in settings held in memory, and
  // puts the accessibility bus in this process's own runtime folder.
  setenv("GSETTINGS_BACKEND", "memory", 1);
  kestrova::test::TempFolder runtime;
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  kestrova::test::PrivateDesktop desktop(210, 219);
  if (!desktop.windowManagerReady()) {
    std::fprintf(stderr, "no X display in :210-:219\n");
    return 1;
  }
  setenv("DISPLAY", desktop.display().c_str(), 1);
  kestrova::test::PrivateBus session(kestrova::test::PrivateBus::Services::kStandard);
  if (session.address().empty()) {
    std::fprintf(stderr, "no dbus-daemon\n");
    return 1;
  }
  session.exportAs("DBUS_SESSION_BUS_ADDRESS");
  QApplication app(argc, argv);
  // As the program does: Qt exposes its tree once the flag is on.
  kestrova::AccessibilityFlag flag(QDBusConnection::sessionBus());
  return RUN_ALL_TESTS();
}
