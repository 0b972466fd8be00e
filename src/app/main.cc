#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "app/app_delegate.h"
#include "app/settings_window.h"
#include "app/video_stage_file.h"
#include "base/log.h"
#include "platform/linux/log_journald.h"
#include "platform/linux/paths_linux.h"
#include "platform/linux/preferences_qt.h"
#include "platform/linux/single_instance.h"

namespace {

int signalPipe[2] = {-1, -1};

// Ctrl-C and SIGTERM end the event loop normally, so that everything the
// program changed on the desktop is put back by the destructors.
void quitOnSignals() {
  if (::pipe2(signalPipe, O_CLOEXEC) != 0) return;
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, qApp);
  QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] { QCoreApplication::quit(); });
  for (int sig : {SIGINT, SIGTERM}) {
    std::signal(sig, [](int) {
      char byte = 1;
      ssize_t ignored = ::write(signalPipe[1], &byte, 1);
      (void)ignored;
    });
  }
}

// Each peer address is held to a few dozen connections; the soft descriptor
// limit (often 1,024) should not be what runs out first.
void raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

bool hasFlag(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], flag) == 0) return true;
  }
  return false;
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// Qt keeps its session-bus connection until the process ends, and libdbus
// then leaves one buffer behind: not a leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
#endif

int main(int argc, char** argv) {
  using namespace kestrova;
  bool verbose = hasFlag(argc, argv, "--verbose");
  setLogSink(makeJournaldSink(verbose || isatty(STDERR_FILENO)));
  // The benchmark's record of each video packet's way out.
  if (const char* stages = std::getenv("KESTROVA_VIDEO_STAGES")) {
    if (auto file = VideoStageFile::open(stages)) {
      setVideoStageSink(file);
    } else {
      logSystem(std::string("Kestrova could not open ") + stages + " for video stage times");
    }
  }

  // A second copy only asks the first to come forward; it touches nothing else.
  const std::string folder = supportFolder();
  InstanceClaim claim = claimSingleInstance(folder);
  if (claim.outcome == InstanceClaim::Outcome::HeldByAnotherCopy) {
    askRunningCopyToShow(folder);
    return 0;
  }
  // Without the lock file nothing can tell whether a copy runs: say why and stop.
  if (claim.outcome == InstanceClaim::Outcome::CannotOpen) {
    logSystem("Kestrova could not start: cannot open " + claim.lockPath + ": " + claim.error);
    return 1;
  }

  // Before anything reads the settings: only the first reader learns that
  // part of the file could not be parsed.
  keepUnreadableSettings(std::time(nullptr));

  // Peers that vanish mid-write must not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  raiseDescriptorLimit();

  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setApplicationDisplayName("Kestrova");
  QApplication::setWindowIcon(appIcon());
  quitOnSignals();

  AppDelegate delegate(folder);
  delegate.start();
  return app.exec();
}
