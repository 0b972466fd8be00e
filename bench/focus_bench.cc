// What the focus reports cost while a viewer watches: the program polls the
// front app and its focused field 2.5 times a second. This runs the same
// parts as the program (the accessibility flag, AT-SPI, the X workspace, the
// focus timer) with a Qt test app's text field focused, and prints this
// process's CPU over the same time without the timer and with it. Needs an
// X display with a window manager and a session bus; run it as
// bench/focus_bench.sh does.
//
//   focus_bench <qt_focus_app> [seconds]

#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/qt_main_sequence.h"
#include "base/thread_sequence.h"
#include "control/apps.h"
#include "platform/linux/accessibility_atspi.h"
#include "platform/linux/accessibility_flag.h"
#include "platform/linux/workspace_x11.h"

namespace {

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs the event loop for `ms`, sleeping while nothing happens.
void spin(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

bool waitFor(QProcess& app, const char* line, int ms) {
  QElapsedTimer clock;
  clock.start();
  QByteArray said;
  while (clock.elapsed() < ms) {
    app.waitForReadyRead(50);
    said += app.readAllStandardOutput();
    if (said.contains(line)) return true;
    QCoreApplication::processEvents();
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: focus_bench <qt_focus_app> [seconds]\n");
    return 2;
  }
  QApplication qt(argc, argv);
  const int seconds = argc > 2 ? std::max(5, std::atoi(argv[2])) : 20;

  kestrova::AccessibilityFlag flag(QDBusConnection::sessionBus());
  spin(2000);
  QProcess app;
  app.start(QString::fromLocal8Bit(argv[1]), {});
  if (!waitFor(app, "ready", 20000)) return std::fprintf(stderr, "the test app did not start\n"), 1;
  app.write("focus line\n");
  if (!waitFor(app, "ok", 10000)) return std::fprintf(stderr, "no focus\n"), 1;

  std::string error;
  auto workspace = kestrova::WorkspaceX11::connect(nullptr, &error);
  if (!workspace) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
  // The desktop's own terminal may have come up after the test app.
  const int pid = int(app.processId());
  for (int tries = 0; tries < 100 && workspace->frontPid() != pid; ++tries) {
    workspace->activate(pid, 0);
    spin(100);
  }
  if (workspace->frontPid() != pid) return std::fprintf(stderr, "the test app is not in front\n"), 1;
  kestrova::AccessibilityAtspi accessibility;
  kestrova::QtMainSequence main;
  auto catalog = std::make_shared<kestrova::ThreadSequence>("bench.catalog");
  int sent = 0;
  std::string last;
  kestrova::Apps::Parts parts;
  parts.workspace = workspace.get();
  parts.accessibility = &accessibility;
  parts.captureRect = [] { return kestrova::Rect{0, 0, 1920, 1080}; };
  parts.broadcast = [&](const std::string& text) {
    ++sent;
    last = text;
  };
  kestrova::Apps apps(main, catalog, kestrova::systemClock(), std::move(parts));
  apps.publishFocus(true);  // warms the connections
  spin(1000);

  double before = cpuSeconds();
  spin(seconds * 1000);
  double idle = cpuSeconds() - before;

  sent = 0;
  before = cpuSeconds();
  apps.start();
  spin(seconds * 1000);
  apps.stop();
  double polling = cpuSeconds() - before;

  const double polls = seconds / 0.4;
  std::printf("over %d s: %.3f s CPU without the focus timer, %.3f s with it: %.3f %% of a core "
              "above (%.2f ms a poll, %d focus messages sent)\nlast: %s\n",
              seconds, idle, polling, 100.0 * (polling - idle) / seconds,
              1000.0 * (polling - idle) / polls, sent, last.c_str());
  app.write("quit\n");
  app.waitForFinished(5000);
}
