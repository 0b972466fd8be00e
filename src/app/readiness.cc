/*
 * Asks for the sleep inhibitor, keeps the hold it is given, and brings power facts from a
 * background read back to the main sequence. Callbacks carry a weak pointer to `self_`, so one
 * that runs after destruction finds nothing and stops. The preference is read again when an answer
 * arrives, because it may have changed since the request.
 */
#include "app/readiness.h"

#include "app/power_facts.h"

namespace kestrova {

Readiness::Readiness(Sequence& main, Sequence& background, Preferences& preferences,
                     SleepInhibitor& inhibitor, DisplayPower* display, Roots roots)
    : main_(main),
      background_(background),
      preferences_(preferences),
      inhibitor_(inhibitor),
      display_(display),
      roots_(std::move(roots)),
      self_(std::make_shared<Readiness*>(this)) {}

Readiness::~Readiness() {
  // The held inhibitor and the display hold end with this object, as they
  // would with the process.
  if (displayHeld_) holdDisplay(false);
}

void Readiness::start() {
  apply();
  refreshPower(nullptr);
}

bool Readiness::stayAwake() const { return preferences_.boolValue("stayAwake", true); }

void Readiness::setStayAwake(bool on) {
  preferences_.setBool("stayAwake", on);
  apply();
}

void Readiness::apply() {
  if (!stayAwake()) {
    hold_.reset();
    awakeProblem_.clear();
    return;
  }
  // One request at a time: switching off and on again while an answer is out sends no second one,
  // and that answer is then kept.
  if (hold_ || asking_) return;
  asking_ = true;
  awakeProblem_.clear();
  std::weak_ptr<Readiness*> self = self_;
  inhibitor_.request({"idle:sleep", "Kestrova", "Kestrova keeps this computer reachable", "block"},
                     [self](SleepInhibitor::Reply reply) {
                       // Gone: the reply's hold is released as it goes out of scope.
                       if (auto alive = self.lock()) (*alive)->answered(std::move(reply));
                     });
}

void Readiness::answered(SleepInhibitor::Reply reply) {
  asking_ = false;
  if (!stayAwake()) return;  // switched off meanwhile: the late hold goes at once
  if (reply.hold) {
    hold_ = std::move(reply.hold);
    awakeProblem_.clear();
  } else {
    // With no hold and `asking_` cleared, the next `apply` asks again; nothing here retries by
    // itself.
    awakeProblem_ = reply.problem;
  }
}

void Readiness::wakeDisplay() {
  if (!display_) return;
  display_->resetScreenSaver();
  if (display_->dpmsEnabled()) display_->forceDisplayOn();
  display_->declareUserActivity();
}

void Readiness::holdDisplay(bool on) {
  if (on == displayHeld_) return;
  // Recorded before the display check, so `displayHeld` follows the viewers even without a
  // display.
  displayHeld_ = on;
  if (!display_) return;
  display_->suspendScreenSaver(on);
  if (on) {
    display_->inhibitScreenSaver("Kestrova", "Kestrova is connected");
  } else {
    display_->uninhibitScreenSaver();
  }
}

void Readiness::enableAutorestart(std::function<void(bool)> done) {
  // Posted even though the answer is known, so `done` runs after this call has returned.
  main_.post([done = std::move(done)] {
    if (done) done(false);
  });
}

void Readiness::refreshPower(std::function<void()> done) {
  std::weak_ptr<Readiness*> self = self_;
  Sequence* main = &main_;
  // The task gets its own copy of the roots and never touches this object off the main sequence.
  // It is `mutable` so that `done` can be moved on into the second task.
  background_.post([self, main, roots = roots_, done = std::move(done)]() mutable {
    const bool luks = rootOnLuks(roots.proc, roots.sys);
    const bool battery = hasSystemBattery(roots.sys);
    main->post([self, luks, battery, done = std::move(done)] {
      // If the object is gone, the facts are dropped and `done` is not called.
      auto alive = self.lock();
      if (!alive) return;
      (*alive)->fileVault_ = luks;
      (*alive)->hasBattery_ = battery;
      if (done) done();
    });
  });
}

}  // namespace kestrova
