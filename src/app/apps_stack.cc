/*
 * Connects the app switcher to the desktop by filling a set of callbacks for Apps and handing Apps
 * to the control. Desktop lookups, launching, restarting and broadcasting are each a small lambda
 * here. A separate thread serves the catalog and warms up the front-app reader. That reader is
 * shared with the hub's callback under one lock, because the two run on different threads.
 */
#include "app/apps_stack.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QIcon>
#include <cstdlib>
#include <string>
#include <variant>

#include "base/log.h"
#include "base/thread_sequence.h"
#include "control/control.h"
#include "control/pointer_reader.h"
#include "platform/linux/app_catalog.h"
#include "platform/linux/app_icon.h"
#include "platform/linux/desktop_entry.h"
#include "platform/linux/entry_launch.h"
#include "platform/linux/icon_theme_lookup.h"
#include "platform/linux/self_restart.h"
#include "screen/tracker.h"
#include "server/hub.h"
#include "server/video_fanout.h"

namespace kestrova {

namespace {

// Unset and empty both come back as an empty string, which spares callers a null test.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

IconSearch iconSearch(const std::string& theme) {
  return IconSearch{theme, xdgDataFoldersOfEnvironment(), "/usr/share/pixmaps"};
}

}  // namespace

AppsStack::AppsStack(Environment env)
    : env_(std::move(env)), catalog_(std::make_shared<ThreadSequence>("velmorin.catalog")) {
  // The desktop's icon theme, read once here: QIcon belongs to this thread.
  const std::string theme = QIcon::themeName().toStdString();
  // Held by a shared pointer because the icon callback below keeps it after this constructor
  // returns. The catalog builder makes a finder of its own, so the two never share one.
  auto mainIcons = std::make_shared<IconFinder>(iconSearch(theme), kAppIconSide);

  Apps::Parts parts;
  parts.workspace = env_.workspace.get();
  parts.accessibility = env_.accessibility.get();
  // Without a tracker both callbacks keep their defaults; the same goes for the pointer callback
  // further down.
  if (Tracker* tracker = env_.tracker) {
    parts.frontWindow = [tracker](int pid) -> std::uint64_t {
      auto found = tracker->frontWindow(pid);
      // Window number 0 stands for "no front window found".
      return found ? found->number : 0;
    };
    parts.tick = [tracker] { tracker->tick(); };
  }
  parts.captureRect = [fanout = env_.fanout] { return fanout->captureRect(); };
  if (PointerReader* pointer = env_.pointer) {
    parts.pointer = [pointer] { return pointer->pointer(); };
  }
  parts.broadcast = [hub = env_.hub](const std::string& text) { hub->broadcastText(text); };
  parts.icon = [mainIcons, loc = messagesLocaleOfEnvironment()](const std::string& path) {
    auto read = readDesktopEntry(path, loc);
    const auto* entry = std::get_if<DesktopEntry>(&read);
    // A file that cannot be read as a desktop entry gives an empty icon string instead of an
    // error.
    return entry ? appIconFromEntry(entry->icon, *mainIcons) : std::string();
  };
  // Captures only the theme's name, read earlier on the Qt thread, so the scan need not touch
  // QIcon. Folders, locale and search path are read afresh at each build.
  parts.buildCatalog = [theme] {
    CatalogScan scan;
    scan.dataFolders = xdgDataFoldersOfEnvironment();
    scan.locale = messagesLocaleOfEnvironment();
    scan.currentDesktop = environment("XDG_CURRENT_DESKTOP");
    scan.searchPath = environment("PATH");
    IconFinder icons(iconSearch(theme), kAppIconSide);
    AppNameOrder order;
    Catalog catalog = buildCatalog(scan, icons, order);
    return BuiltCatalog{catalogJson(catalog.apps), std::move(catalog.paths)};
  };
  // Yields the started process id, or nullopt once the reason for the failure has been logged.
  parts.open = [](const std::string& path) -> std::optional<int> {
    auto started = openDesktopEntry(path, messagesLocaleOfEnvironment(), environment("PATH"),
                                    environment("HOME"));
    if (const auto* why = std::get_if<std::string>(&started)) {
      logSystem("Kestrova could not start " + path + ": " + *why);
      return std::nullopt;
    }
    return int(std::get<pid_t>(started));
  };
  parts.restart = [] {
    std::vector<std::string> arguments;
    const QStringList all = QCoreApplication::arguments();
    // Starts at 1 because entry 0 is the program's own name: a list of three entries passes on the
    // last two.
    for (qsizetype i = 1; i < all.size(); ++i) arguments.push_back(all[i].toStdString());
    return restartProgram(arguments);
  };
  parts.quitProgram = [] { QCoreApplication::quit(); };
  parts.ownPid = int(getpid());
  apps_ = std::make_unique<Apps>(*env_.main, catalog_, *env_.clock, std::move(parts));

  // Only after Apps is complete; the destructor takes the pointer back.
  if (env_.control) env_.control->setApps(apps_.get());

  // The opening message is written on the viewer's sequence: it reads the
  // front app through a connection of its own, never the main sequence's.
  if (env_.frontReader) {
    // Shared by the hub's callback and the posted task, each of which also holds the lock, so both
    // stay valid even if they outlive this object.
    frontReader_ = std::shared_ptr<Workspace>(std::move(env_.frontReader));
    env_.hub->facts.frontApp = [reader = frontReader_, lock = frontLock_] {
      std::lock_guard guard(*lock);
      FrontLabel front = frontLabelOf(*reader);
      return FrontAppInfo{front.pid, std::move(front.app), std::move(front.window)};
    };
    // The first match reads every desktop entry: done here, off the main
    // sequence, before a viewer waits for it.
    catalog_->post([reader = frontReader_, lock = frontLock_] {
      // A viewer arriving during this first read waits on the same lock, then finds the reading
      // done.
      std::lock_guard guard(*lock);
      reader->frontApp();
    });
  }
}

AppsStack::~AppsStack() {
  // The control must let go of Apps while it still exists. The catalog thread is stopped next,
  // before the members are destroyed; the cast is needed because the member is held as a plain
  // Sequence.
  if (env_.control) env_.control->setApps(nullptr);
  if (auto* thread = dynamic_cast<ThreadSequence*>(catalog_.get())) thread->stop();
}

}  // namespace kestrova
