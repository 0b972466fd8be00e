#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/geometry.h"
#include "base/sequence.h"
#include "screen/capture_target.h"
#include "screen/fitter.h"
#include "screen/grabber.h"
#include "screen/window_services.h"

namespace kestrova {

// Decides, every 0.35 s while started, what the viewers see: the front app's
// front window (desk off) or the whole main display (desk on, or locked, or
// this program in front), and tells the capture. With fit on it
// also lets the fitter resize the front window.
//
// Everything runs on `main`; every other reference must outlive the tracker
// and any task it has posted to `main` (the app shell owns them all).
class Tracker {
 public:
  static constexpr std::chrono::milliseconds kTickInterval{350};

  struct FoundWindow {
    std::uint32_t number = 0;
    Rect frame;
    bool operator==(const FoundWindow&) const = default;
  };

  Tracker(Sequence& main, Grabber& grab, Fitter& fitter, WindowList& windows, FrontApp& frontApp,
          int ownPid);
  ~Tracker();
  Tracker(const Tracker&) = delete;
  Tracker& operator=(const Tracker&) = delete;

  // Starts the repeating tick and ticks once at once; nothing when running.
  void start();
  // Computes the current target and posts `grab.show` (the tick does not
  // wait for the capture).
  void tick();
  // Stops the tick, posts `grab.stop` and restores fitted windows at once.
  void stop();
  bool running() const { return timer_.valid(); }

  // The front window of the app with `pid`, none when it has no window the
  // viewers could use (also used by app activation).
  std::optional<FoundWindow> frontWindow(int pid);
  CaptureTarget currentTarget();

  bool fit() const { return fit_; }
  bool desk() const { return desk_; }
  // Take effect at the next tick ("prefs" then calls `tick`).
  void setFit(bool on) { fit_ = on; }
  void setDesk(bool on) { desk_ = on; }

  // `LockWatch` `locked`; unset means not locked. Set when wiring.
  std::function<bool()> locked;

 private:
  void scheduleTick();

  Sequence& main_;
  Grabber& grab_;
  Fitter& fitter_;
  WindowList& windows_;
  FrontApp& frontApp_;
  int ownPid_;
  // Posted calls into the capture check it, so none runs after the tracker.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  bool fit_ = true;
  bool desk_ = false;
  DelayedTask timer_;  // invalid while stopped
};

}  // namespace kestrova
