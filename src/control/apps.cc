/*
 * Reports the front app, keyboard focus, running apps and installed apps as JSON messages, and
 * carries out the app commands. Delayed work runs on the main sequence and first tests a weak
 * reference to `alive_`, so it ends quietly once the object is gone. The catalog's state is a
 * shared object used only by tasks on the catalog's sequence, which is why it has no lock.
 * Switching, quitting and launching take effect some time after the call, so each is followed by
 * several timed looks or retries.
 */
#include "control/apps.h"

#include <algorithm>
#include <boost/json.hpp>
#include <cmath>
#include <utility>

#include "base/log.h"
#include "base/utf8.h"
#include "control/pointer_reader.h"

namespace kestrova {

namespace json = boost::json;
using std::chrono::milliseconds;

// `publishCatalog` fills it and `launch` reads it. `json` stays unset until a build succeeds, and
// `paths` is empty until then.
struct Apps::CatalogState {
  std::optional<std::string> json;
  std::set<std::string> paths;
};

namespace {

constexpr std::size_t kMaxLabelChars = 1000;
constexpr const char* kNoName = "App";

}  // namespace

Apps::Apps(Sequence& main, std::shared_ptr<Sequence> catalog, const Clock& clock, Parts parts)
    : main_(main),
      catalog_(std::move(catalog)),
      clock_(clock),
      parts_(std::move(parts)),
      catalogState_(std::make_shared<CatalogState>()) {}

Apps::~Apps() { timer_.cancel(); }

void Apps::later(Duration delay, std::function<void()> task) {
  main_.postDelayed(delay, [weak = std::weak_ptr<int>(alive_), task = std::move(task)] {
    // Nothing else keeps `alive_`, so the lock fails once the Apps is destroyed. That must happen
    // on the main sequence too, or it could come between this test and the task.
    if (weak.lock()) task();
  });
}

void Apps::start() {
  if (timer_.valid()) return;
  if (parts_.accessibility) parts_.accessibility->setTimeout(kAccessibilityTimeout);
  scheduleFocus();
  // Forced, because a viewer who has just come needs a report even when the text equals
  // `lastFocus_`.
  publishFocus(true);
}

void Apps::stop() {
  timer_.cancel();
  // A cancelled handle is still `valid`; without this reset `started` would stay true and the next
  // `start` would return early.
  timer_ = {};
}

void Apps::scheduleFocus() {
  timer_ = main_.postDelayed(kFocusEvery, [this, weak = std::weak_ptr<int>(alive_)] {
    if (!weak.lock()) return;
    // Re-armed before publishing, so that a `stop` called during the broadcast cancels the next
    // round instead of being undone by it.
    scheduleFocus();
    publishFocus(false);
  });
}

FrontLabel frontLabelOf(Workspace& workspace) {
  FrontLabel label;
  std::optional<RunningApp> front = workspace.frontApp();
  label.app =
      front && !front->name.empty() ? validPrefix(front->name, kMaxLabelChars) : kComputerWord;
  label.window = validPrefix(workspace.frontWindowTitle(), kMaxLabelChars);
  label.pid = front ? front->pid : 0;
  return label;
}

FrontLabel Apps::frontLabel() { return frontLabelOf(*parts_.workspace); }

Point Apps::cursorNorm() {
  std::optional<Point> pointer = parts_.pointer ? parts_.pointer() : std::nullopt;
  return kestrova::cursorNorm(pointer, parts_.captureRect ? parts_.captureRect() : Rect{});
}

void Apps::publishFocus(bool force) {
  FrontLabel front = frontLabel();
  std::optional<FocusedElement> e;
  if (parts_.accessibility && front.pid != 0) e = parts_.accessibility->focused(front.pid);

  std::string label;
  if (e) {
    // The first text that is not empty wins, so the name serves only when placeholder and
    // description are both empty.
    for (const std::string* candidate : {&e->placeholder, &e->description, &e->name}) {
      if (!candidate->empty()) {
        label = validPrefix(*candidate, kMaxLabelChars);
        break;
      }
    }
  }
  json::object message{{"t", "focus"},     {"text", e && e->textEntry}, {"label", label},
                       {"app", front.app}, {"window", front.window},    {"pid", front.pid}};
  if (e && e->textEntry && e->extents) {
    const Rect r = parts_.captureRect ? parts_.captureRect() : Rect{};
    // The field's middle as a share of the captured height: a field at y 300, 40 high, in a
    // capture at y 100, 800 high, gives (320 - 100) / 800 = 0.275. A middle outside the capture
    // leaves `fy` out.
    double cy = e->extents->y + e->extents->h * 0.5;
    double y = cy - r.y;
    if (r.h > 1) y /= r.h;
    // Rounded half away from zero to 3 decimals.
    if (y >= 0 && y <= 1) message["fy"] = std::round(y * 1000) / 1000;
  }
  std::string text = json::serialize(message);
  // Comparing the whole text means a change in any part of the message sends it, while an
  // unchanged round stays silent.
  if (!force && text == lastFocus_) return;
  lastFocus_ = text;
  parts_.broadcast(text);
}

void Apps::requestApps() {
  // One viewer asking many times must not fill every viewer's queue.
  if (appsPending_) return;
  const MonoTime now = clock_.monoNow();
  if (!lastApps_ || now - *lastApps_ >= kAppsAtMostEvery) return publishApps();
  appsPending_ = true;
  // A request 200 ms after the last list waits the other 300 ms. Those that come meanwhile need no
  // answer of their own, as the one broadcast reaches every viewer.
  later(*lastApps_ + kAppsAtMostEvery - now, [this] {
    appsPending_ = false;
    publishApps();
  });
}

void Apps::publishApps() {
  lastApps_ = clock_.monoNow();
  std::vector<RunningApp> apps = parts_.workspace->runningApps();
  std::erase_if(apps, [&](const RunningApp& a) { return !a.regular || a.pid == parts_.ownPid; });
  order_.sort(apps, [](const RunningApp& a) -> const std::string& { return a.name; });
  std::optional<int> front = parts_.workspace->frontPid();

  json::array list;
  for (const RunningApp& a : apps) {
    std::string icon;
    if (a.bundlePath.empty()) {
      icon = parts_.workspace->windowIcon(a.pid);
    } else if (auto it = iconCache_.find(a.bundlePath); it != iconCache_.end()) {
      icon = it->second;
    } else {
      icon = parts_.icon ? parts_.icon(a.bundlePath) : "";
      // An empty icon is cached as well, so an entry without one is not looked up again. Window
      // icons, used when there is no path, are fetched anew for each list.
      iconCache_.emplace(a.bundlePath, icon);
    }
    list.push_back(json::object{{"pid", a.pid},
                                {"name", a.name.empty() ? kNoName : toValidUtf8(a.name)},
                                {"path", toValidUtf8(a.bundlePath)},
                                {"icon", icon},
                                {"active", front && *front == a.pid}});
  }
  parts_.broadcast(json::serialize(json::object{{"t", "apps"}, {"apps", std::move(list)}}));
}

void Apps::publishCatalog(Reply reply) {
  // Captures copies and not `this`, as the task may outlive the Apps. A failed build stores
  // nothing and sends no reply, so the next request builds again. `reply` runs on the catalog's
  // sequence.
  catalog_->post([state = catalogState_, build = parts_.buildCatalog, reply = std::move(reply)] {
    if (!state->json && build) {
      BuiltCatalog built = build();
      if (!built.json.empty()) {
        state->json = std::move(built.json);
        state->paths = std::move(built.paths);
      }
    }
    if (state->json && reply) reply(*state->json);
  });
}

void Apps::activate(int pid) {
  if (pid < 1) return;
  std::vector<RunningApp> apps = parts_.workspace->runningApps();
  if (std::none_of(apps.begin(), apps.end(), [&](const RunningApp& a) { return a.pid == pid; })) {
    return;
  }
  auto frontWindow = [this](int p) { return parts_.frontWindow ? parts_.frontWindow(p) : 0; };
  parts_.workspace->activate(pid, frontWindow(pid));

  // Makes the retries of earlier calls stale: if app A is asked for and then B 100 ms later, A's
  // retry at 250 ms finds a newer number and does not pull A back in front.
  const std::uint64_t n = ++activateRequest_;
  for (milliseconds delay : {milliseconds(250), milliseconds(600)}) {
    later(delay, [this, n, pid, frontWindow] {
      if (activateRequest_ != n || parts_.workspace->frontPid() == pid) return;
      // The window is looked up again, since the app's frontmost one may have changed since the
      // first try.
      parts_.workspace->activate(pid, frontWindow(pid));
    });
  }
  // The look at 150 ms follows the first try, those at 400 and 800 ms follow the retries. They
  // carry no request number, as they report whatever is in front by then.
  for (milliseconds delay : {milliseconds(150), milliseconds(400), milliseconds(800)}) {
    later(delay, [this] {
      if (parts_.tick) parts_.tick();
      publishFocus(false);
    });
  }
}

void Apps::quit(int pid) {
  if (pid < 1 || pid == parts_.ownPid) return;
  std::vector<RunningApp> apps = parts_.workspace->runningApps();
  auto it =
      std::find_if(apps.begin(), apps.end(), [&](const RunningApp& a) { return a.pid == pid; });
  if (it == apps.end() || !it->regular) return;
  // What draws the desktop, and the window manager, stay.
  if (parts_.workspace->isDesktopOwner(pid) || parts_.workspace->isWindowManager(pid)) return;
  parts_.workspace->closeWindows(pid);
  // Windows may take a while to close, so the list goes out three times. These calls go straight
  // to `publishApps` and are not held back by the spacing in `requestApps`.
  for (milliseconds delay : {milliseconds(500), milliseconds(1500), milliseconds(4000)}) {
    later(delay, [this] {
      publishApps();
      if (parts_.tick) parts_.tick();
      publishFocus(true);
    });
  }
}

void Apps::launch(const std::string& path) {
  // The catalog's sequence may still run this after the Apps has gone:
  // it touches only the shared state and the main sequence, which outlives
  // both.
  catalog_->post(
      [this, &main = main_, state = catalogState_, path, weak = std::weak_ptr<int>(alive_)] {
        // Only paths the catalog lists can be opened; a launch that runs before a build has
        // succeeded is dropped.
        if (!state->paths.contains(path)) return;
        main.post([this, path, weak] {
          // `this` may be used only from here on, after the lock on the main sequence; the outer
          // task merely passes it along.
          if (!weak.lock() || !parts_.open) return;
          if (std::optional<int> pid = parts_.open(path)) afterLaunch(*pid);
        });
      });
}

void Apps::afterLaunch(int pid) {
  for (milliseconds delay : {milliseconds(300), milliseconds(1000), milliseconds(2000)}) {
    // `activate` ignores a pid that is not among the running apps yet, so the later tries serve
    // apps that are slow to appear.
    later(delay, [this, pid] {
      if (parts_.workspace->frontPid() != pid) activate(pid);
    });
  }
}

void Apps::restartApp() {
  // Quits only once the helper has started; otherwise the program would end with nothing to start
  // it again.
  if (!parts_.restart || !parts_.restart()) return;
  logSystem("Kestrova is restarting");
  if (parts_.quitProgram) parts_.quitProgram();
}

}  // namespace kestrova
