#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/geometry.h"
#include "base/sequence.h"
#include "control/accessibility.h"
#include "control/app_name_order.h"
#include "control/control_targets.h"
#include "control/workspace.h"

namespace kestrova {

// The front app as the opening message and the focus reports name it.
struct FrontLabel {
  std::string app;     // its name, else the word for this computer
  std::string window;  // the active window's title; "" when none
  int pid = 0;         // 0 when nothing is in front
};

// The word the page shows for this computer where no app is in front.
inline constexpr const char* kComputerWord = "computer";

// The front app of `workspace` as the page names it.
FrontLabel frontLabelOf(Workspace& workspace);

// The installed apps a phone may start, as one build makes them.
struct BuiltCatalog {
  std::string json;             // the whole `catalog` message; "" when it failed
  std::set<std::string> paths;  // every path it lists
};

// The rest of the remote control: which apps run and which one is in front
// (`apps`), which are installed (`catalog`), whether the keyboard focus is
// in a text field and where (`focus`), and the app commands: switch, quit,
// launch, restart this program.
//
// Main sequence, except the catalog: it is built once per run on its own
// sequence (icons cost CPU), where launch requests are checked too, so that
// a launch follows a build already asked for. Every delayed step of
// `activate`, `quit` and `launch` runs on the main sequence and is dropped
// once the Apps is gone.
class Apps final : public AppCommands {
 public:
  static constexpr Duration kFocusEvery = std::chrono::milliseconds(400);
  static constexpr std::chrono::milliseconds kAccessibilityTimeout{500};
  static constexpr Duration kAppsAtMostEvery = std::chrono::milliseconds(500);

  struct Parts {
    Workspace* workspace = nullptr;          // required
    Accessibility* accessibility = nullptr;  // none: no field is ever known
    // The tracker: the number of the app's frontmost on-screen normal
    // window (0 when none), and a new look at the front window.
    std::function<std::uint64_t(int pid)> frontWindow;
    std::function<void()> tick;
    std::function<Rect()> captureRect;
    std::function<std::optional<Point>()> pointer;
    // Sends a text to every viewer.
    std::function<void(const std::string&)> broadcast;
    // The 72 × 72 icon of a desktop entry, as a base64 PNG; "" when none.
    std::function<std::string(const std::string& path)> icon;
    // Runs on the catalog's sequence.
    std::function<BuiltCatalog()> buildCatalog;
    // Starts the app of a catalog entry; its pid, none when it did not start.
    std::function<std::optional<int>(const std::string& path)> open;
    // Starts the helper that starts this program again once it has exited;
    // false when it could not be started (then nothing else happens).
    std::function<bool()> restart;
    // Quits this program through its normal exit path.
    std::function<void()> quitProgram;
    int ownPid = 0;
  };

  Apps(Sequence& main, std::shared_ptr<Sequence> catalog, const Clock& clock, Parts parts);
  ~Apps() override;
  Apps(const Apps&) = delete;
  Apps& operator=(const Apps&) = delete;

  // The focus reports run while viewers watch: `start` sends one at once and
  // then every kFocusEvery when it changed; `stop` ends them. The last one
  // sent is remembered across a stop.
  void start();
  void stop();
  bool started() const { return timer_.valid(); }

  void publishFocus(bool force);
  void publishApps();
  FrontLabel frontLabel();
  Point cursorNorm();

  void requestApps() override;
  void publishCatalog(Reply reply) override;
  void activate(int pid) override;
  void quit(int pid) override;
  void launch(const std::string& path) override;
  void restartApp() override;

 private:
  struct CatalogState;

  void scheduleFocus();
  // Runs `task` on the main sequence after `delay` unless the Apps is gone.
  void later(Duration delay, std::function<void()> task);
  void afterLaunch(int pid);

  Sequence& main_;
  std::shared_ptr<Sequence> catalog_;
  const Clock& clock_;
  const Parts parts_;
  AppNameOrder order_;
  std::shared_ptr<CatalogState> catalogState_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);

  DelayedTask timer_;
  std::string lastFocus_;
  std::uint64_t activateRequest_ = 0;
  std::map<std::string, std::string> iconCache_;
  std::optional<MonoTime> lastApps_;
  bool appsPending_ = false;
};

}  // namespace kestrova
