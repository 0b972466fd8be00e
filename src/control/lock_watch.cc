#include "control/lock_watch.h"

#include <cstdlib>

#include "base/log.h"

namespace kestrova {

LockWatch::LockWatch(Sequence& main, LockState& state, Parts parts)
    : main_(main), state_(state), parts_(std::move(parts)) {}

LockWatch::~LockWatch() {
  poll_.cancel();
  keepAwake_.cancel();
}

bool LockWatch::pretendLockedFromEnvironment() {
  return std::getenv("KESTROVA_PRETEND_LOCKED") != nullptr;
}

void LockWatch::start() {
  locked_ = state_.query();
  mirror_.store(locked_);
  state_.watch([this] { set(state_.query()); });
  schedulePoll();
  updateKeepAwake();
}

// Repeating timers made of one delayed task at a time, each scheduling the
// next before it runs, so that a cancel always stops the chain.
void LockWatch::schedulePoll() {
  poll_ = main_.postDelayed(kPollInterval, [this] {
    schedulePoll();
    set(state_.query());
  });
}

void LockWatch::scheduleWake() {
  keepAwake_ = main_.postDelayed(kWakeInterval, [this] {
    scheduleWake();
    if (parts_.wakeDisplay) parts_.wakeDisplay();
  });
}

void LockWatch::set(bool value) {
  if (value == locked_) return;
  locked_ = value;
  mirror_.store(value);
  logCapture(value ? "screen locked" : "screen unlocked");
  updateKeepAwake();
  if (onChange) onChange(value);
}

void LockWatch::updateKeepAwake() {
  keepAwake_.cancel();
  keepAwake_ = DelayedTask();
  const bool watched = parts_.viewerCount && parts_.viewerCount() > 0;
  const bool paused = parts_.paused && parts_.paused();
  if (!locked_ || !watched || paused) return;
  if (parts_.wakeDisplay) parts_.wakeDisplay();
  scheduleWake();
}

}  // namespace kestrova
