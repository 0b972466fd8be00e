// What following the screen lock costs, and how long an unlock types: the
// lock state's query (the 3 s poll's work: logind's LockedHint over D-Bus,
// the /proc scan for X lockers, xscreensaver's root property) timed over
// many rounds, and an unlock of a 10-character password typed through XTest
// with its real pauses, next to the figure its steps add up to. Run by
// lock_bench.sh on a private display and buses.
#include <sys/resource.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "base/thread_sequence.h"
#include "control/key_typer.h"
#include "control/lock_screen_typing.h"
#include "control/lock_typing.h"
#include "platform/linux/event_poster_xtest.h"
#include "platform/linux/keyboard_layout_xkb.h"
#include "platform/linux/lock_state_linux.h"

using namespace kestrova;
using Clock = std::chrono::steady_clock;

namespace {

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::size_t processCount() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") == std::string::npos) ++count;
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  std::string error;
  auto state = LinuxLockState::open(
      "", [] { return QDBusConnection::systemBus(); }, [] { return QDBusConnection::sessionBus(); },
      &error);
  if (!state) {
    std::fprintf(stderr, "no lock state: %s\n", error.c_str());
    return 1;
  }
  state->query();  // finds the session once, as at launch
  std::printf("logind session: %s; %zu processes in /proc\n",
              state->sessionPath().empty() ? "none" : state->sessionPath().c_str(), processCount());

  std::vector<double> ms;
  const double cpuBefore = cpuSeconds();
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    state->query();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  const double cpu = (cpuSeconds() - cpuBefore) / rounds * 1000;
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double m : ms) sum += m;
  std::printf(
      "query: %d rounds, mean %.2f ms, median %.2f ms, p99 %.2f ms, CPU %.2f ms each;"
      " at one query every 3 s: %.3f%% of one core\n",
      rounds, sum / rounds, ms[ms.size() / 2], ms[ms.size() * 99 / 100], cpu, cpu / 3000 * 100);

  auto poster = XTestEventPoster::open();
  auto layout = XkbKeyboardLayout::open();
  if (!poster || !layout) {
    std::fprintf(stderr, "no XTEST or XKB on the display\n");
    return 1;
  }
  auto typing = std::make_shared<ThreadSequence>("kestrova.keytyper");
  KeyTyper::Parts parts;
  parts.typing = typing;
  parts.poster = poster.get();
  parts.stillLocked = [&state] {
    state->query();  // the real check's cost, without stopping on its answer
    return true;
  };
  auto typer = KeyTyper::create(parts);
  LockScreenTyping::Parts lock;
  lock.lockedNow = [] { return true; };
  lock.layout = layout.get();
  lock.typer = typer;
  LockScreenTyping screen(lock);

  const std::string password = "Kestrel-42";
  layout->sourceId();
  std::chrono::microseconds planned{0};
  for (const LockStep& step : unlockSteps(password, buildLayoutMap(layout->activeKeys()))) {
    planned += step.pause;
  }
  const auto start = Clock::now();
  screen.unlock(password);
  std::promise<void> done;
  typing->post([&] { done.set_value(); });
  done.get_future().wait();
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf(
      "unlock of %zu characters: %.3f s typed; its pauses add up to %.3f s"
      " (2.12 s, then 75 ms a shifted character and 55 ms another)\n",
      password.size(), took, planned.count() / 1e6);
  typing->stop();
  return 0;
}
