/*
 * Chooses what viewers see and passes the choice to the grabber on a repeating tick. Each tick
 * works out a target, a window of the frontmost app or else the main display, and posts it to the
 * main sequence instead of calling the grabber inline. Stopping cancels the tick, posts the
 * grabber's stop and has the fitter restore its windows.
 */
#include "screen/tracker.h"

namespace kestrova {

Tracker::Tracker(Sequence& main, Grabber& grab, Fitter& fitter, WindowList& windows,
                 FrontApp& frontApp, int ownPid)
    : main_(main),
      grab_(grab),
      fitter_(fitter),
      windows_(windows),
      frontApp_(frontApp),
      ownPid_(ownPid) {}

Tracker::~Tracker() { timer_.cancel(); }

void Tracker::start() {
  if (timer_.valid()) return;
  scheduleTick();
  tick();
}

// A repeating timer made of one delayed task at a time: each tick schedules
// the next before it runs, so the period does not drift by the tick's cost,
// and `stop` cancels the one outstanding task.
void Tracker::scheduleTick() {
  timer_ = main_.postDelayed(kTickInterval, [this] {
    scheduleTick();
    tick();
  });
}

void Tracker::tick() {
  CaptureTarget target = currentTarget();
  std::weak_ptr<int> alive = alive_;
  Grabber& grab = grab_;
  main_.post([alive, &grab, target] {
    if (alive.lock()) grab.show(target);
  });
}

void Tracker::stop() {
  timer_.cancel();
  // The empty task is what running and start test, so a later start can schedule again.
  timer_ = DelayedTask();
  std::weak_ptr<int> alive = alive_;
  Grabber& grab = grab_;
  main_.post([alive, &grab] {
    if (alive.lock()) grab.stop();
  });
  fitter_.restoreAll();
}

CaptureTarget Tracker::currentTarget() {
  Rect main = windows_.mainDisplayBounds();
  bool isLocked = locked && locked();
  if (!desk_ && !isLocked) {
    std::optional<int> pid = frontApp_.frontmostPid();
    if (pid && *pid != ownPid_) {
      // Fitting comes before the lookup, so the frame is read from a window list fetched after the
      // fit call.
      if (fit_) fitter_.fit(*pid);
      if (std::optional<FoundWindow> w = frontWindow(*pid))
        return CaptureTarget::ofWindow(w->number, w->frame);
    }
  }
  return CaptureTarget::display(main);
}

std::optional<Tracker::FoundWindow> Tracker::frontWindow(int pid) {
  std::optional<std::vector<WindowEntry>> list = windows_.onScreenWindows();
  if (!list) return std::nullopt;
  for (const WindowEntry& e : *list) {
    if (e.ownerPid != pid || e.layer != 0 || !e.number || !e.bounds) continue;
    // The first entry to pass wins. Both sides must exceed 80, so an 80 wide window is skipped;
    // the negated test also rejects NaN.
    if (!(e.bounds->w > 80 && e.bounds->h > 80)) continue;
    if (e.alpha && *e.alpha < 0.1) continue;
    return FoundWindow{*e.number, *e.bounds};
  }
  return std::nullopt;
}

}  // namespace kestrova
