// What the running-apps list costs with 20 apps on the screen: the X
// round trips, the desktop entries that name the apps, and one 72 × 72 icon
// per app from a 256 × 256 PNG. "cold" is the first list of a run (every
// icon made), "warm" every later one (icons from the cache); "front" is the
// front-app read each focus report makes, 2.5 times a second while a viewer
// watches. Needs an X display with a window manager ($DISPLAY); run it as
// bench/apps_bench.sh does, on a private Xvfb with openbox.
//
//   apps_bench [rounds]

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QImage>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "base/thread_sequence.h"
#include "control/apps.h"
#include "platform/linux/app_entries.h"
#include "platform/linux/app_icon.h"
#include "platform/linux/desktop_entry.h"
#include "platform/linux/icon_theme_lookup.h"
#include "platform/linux/workspace_x11.h"

namespace {

namespace fs = std::filesystem;
using Ms = std::chrono::duration<double, std::milli>;
constexpr int kApps = 20;

// Costs one round trip per name, because the reply is awaited as soon as the request is sent. The
// server creates the atom if it doesn't exist yet. A failed request gives XCB_NONE. xcb allocates
// the reply, so it is freed here.
xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name),
                                  nullptr);
  xcb_atom_t a = r ? r->atom : XCB_NONE;
  std::free(r);
  return a;
}

// A process of its own with one normal window of class `cls`.
pid_t startApp(const std::string& cls) {
  // The parent returns at once with the pid, and the code below runs only in the child. The child
  // opens its own X connection, as two processes can't share one socket's request stream.
  pid_t pid = fork();
  if (pid != 0) return pid;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  // _exit, not exit: the child is a copy of a process that already holds a QGuiApplication, and
  // must not run the parent's exit handlers or flush its stdio buffers.
  if (xcb_connection_has_error(c)) _exit(1);
  const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t w = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, s->root, 10, 10, 200, 100, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual, 0, nullptr);
  // WM_CLASS is two strings, instance then class, each ended by a null byte. For BenchApp3 that is
  // "bench", null, "BenchApp3", null: 16 bytes. The nulls are added as one-character strings
  // because a plain literal would stop at them.
  std::string value = "bench" + std::string(1, '\0') + cls + std::string(1, '\0');
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      uint32_t(value.size()), value.data());
  xcb_atom_t normal = intern(c, "_NET_WM_WINDOW_TYPE_NORMAL");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, intern(c, "_NET_WM_WINDOW_TYPE"),
                      XCB_ATOM_ATOM, 32, 1, &normal);
  // Mapped only after the class and type are set, so the window manager finds both when it takes
  // the window over.
  xcb_map_window(c, w);
  xcb_flush(c);
  while (xcb_generic_event_t* e = xcb_wait_for_event(c)) std::free(e);
  _exit(0);
}

// Needs at least one value. With an even count it takes the upper of the two middle ones: for 10
// rounds, index 5, the sixth smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  // Text that is no number reads as 0 and becomes 1, so the medians have at least one sample.
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;

  char name[] = "/tmp/kst-apps-bench-XXXXXX";
  if (!mkdtemp(name)) return 1;
  const fs::path root = name;
  fs::create_directories(root / "applications");
  fs::create_directories(root / "icons/hicolor/256x256/apps");
  std::vector<pid_t> children;
  for (int i = 0; i < kApps; ++i) {
    std::string id = "bench-app-" + std::to_string(i);
    QImage image(256, 256, QImage::Format_ARGB32);
    // A different red for each app: the last one has 19 * 12 = 228, still within a colour byte.
    image.fill(qRgba(i * 12, 80, 160, 255));
    image.save(QString::fromStdString((root / "icons/hicolor/256x256/apps" / (id + ".png")).string()),
               "PNG");
    // StartupWMClass repeats the class given to startApp below, which ties a window to its entry.
    // The temporary stream closes at the end of the statement, so the entry is on disk before its
    // app starts.
    std::ofstream(root / "applications" / (id + ".desktop"))
        << "[Desktop Entry]\nType=Application\nName=Bench app " << i
        << "\nExec=true\nStartupWMClass=BenchApp" << i << "\nIcon=" << id << "\n";
    children.push_back(startApp("BenchApp" + std::to_string(i)));
  }

  std::string error;
  auto workspace = kestrova::WorkspaceX11::connect(nullptr, &error);
  if (!workspace) {
    std::fprintf(stderr, "apps_bench: %s\n", error.c_str());
    return 1;
  }
  auto entries = std::make_shared<kestrova::AppEntries>(std::vector<std::string>{root.string()}, "");
  workspace->setEntryMatcher([entries](kestrova::RunningApp& a) { entries->match(a); });
  // The windows appear in their own time, so the list is read until all 20 apps have a bundlePath,
  // with up to 200 sleeps of 50 ms, 10 s in all. The rounds below reuse this workspace and these
  // entries.
  for (int tries = 0; tries < 200; ++tries) {
    auto apps = workspace->runningApps();
    if (std::count_if(apps.begin(), apps.end(),
                      [](const kestrova::RunningApp& a) { return !a.bundlePath.empty(); }) ==
        kApps)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  kestrova::SystemClock clock;
  kestrova::ThreadSequence main("bench.main");
  auto catalog = std::make_shared<kestrova::ThreadSequence>("bench.catalog");
  std::vector<double> cold, warm, front;
  std::size_t bytes = 0;
  for (int r = 0; r < rounds; ++r) {
    // A new finder and a new Apps each round make the first list cold again. The finder is
    // declared before Apps because the icon callback refers to it and must not outlive it.
    kestrova::IconFinder finder({"", {root.string()}, "/nonexistent"}, kestrova::kAppIconSide);
    kestrova::Apps::Parts parts;
    parts.workspace = workspace.get();
    parts.broadcast = [&](const std::string& text) { bytes = text.size(); };
    parts.icon = [&](const std::string& path) {
      auto read = kestrova::readDesktopEntry(path, "");
      const auto* e = std::get_if<kestrova::DesktopEntry>(&read);
      return e ? kestrova::appIconFromEntry(e->icon, finder) : std::string();
    };
    kestrova::Apps apps(main, catalog, clock, std::move(parts));
    // The order of the calls matters: only the first publishApps on a fresh Apps is cold, and the
    // second finds what the first left behind.
    auto t0 = std::chrono::steady_clock::now();
    apps.publishApps();
    auto t1 = std::chrono::steady_clock::now();
    apps.publishApps();
    auto t2 = std::chrono::steady_clock::now();
    apps.frontLabel();
    auto t3 = std::chrono::steady_clock::now();
    cold.push_back(Ms(t1 - t0).count());
    warm.push_back(Ms(t2 - t1).count());
    front.push_back(Ms(t3 - t2).count());
  }
  std::printf("%d running apps: apps cold %.1f ms, warm %.2f ms (medians of %d), message %zu bytes; "
              "front app read %.2f ms\n",
              kApps, median(cold), median(warm), rounds, bytes, median(front));
  // All children are signalled before the first wait, so they shut down side by side.
  for (pid_t pid : children) kill(pid, SIGTERM);
  for (pid_t pid : children) waitpid(pid, nullptr, 0);
  fs::remove_all(root);
}
