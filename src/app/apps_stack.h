#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "base/sequence.h"
#include "control/accessibility.h"
#include "control/apps.h"
#include "control/workspace.h"

namespace kestrova {

class Control;
class Hub;
class PointerReader;
class Tracker;
class VideoFanout;

// The app switcher, the focus reports and the app commands, wired to this
// desktop: made once the screen stack and the phones are, before viewers
// come. Main sequence.
class AppsStack {
 public:
  struct Environment {
    std::shared_ptr<Sequence> main;
    std::shared_ptr<Hub> hub;
    std::shared_ptr<VideoFanout> fanout;
    Control* control = nullptr;             // none: no viewer commands reach the apps
    Tracker* tracker = nullptr;             // none: no window is followed
    PointerReader* pointer = nullptr;       // any thread
    std::unique_ptr<Workspace> workspace;   // main sequence; required
    // A second view of the workspace for the opening message, read on the
    // viewers' sequences under a lock of its own; none: no front app there.
    std::unique_ptr<Workspace> frontReader;
    std::unique_ptr<Accessibility> accessibility;  // none: no text field is known
    const Clock* clock = nullptr;
  };

  explicit AppsStack(Environment env);
  ~AppsStack();
  AppsStack(const AppsStack&) = delete;
  AppsStack& operator=(const AppsStack&) = delete;

  Apps& apps() { return *apps_; }

 private:
  Environment env_;
  std::shared_ptr<Sequence> catalog_;
  std::shared_ptr<std::mutex> frontLock_ = std::make_shared<std::mutex>();
  std::shared_ptr<Workspace> frontReader_;
  std::unique_ptr<Apps> apps_;
};

}  // namespace kestrova
