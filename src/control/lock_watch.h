#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>

#include "base/sequence.h"
#include "control/lock_state.h"

namespace kestrova {

// Knows whether the screen is locked, tells the program when that changes,
// and keeps the display awake while a locked screen has viewers, so the
// phone sees the lock screen instead of a blank display.
//
// Main sequence only, apart from `lockedNow`. The lock state and the parts
// must outlive the watch; its timers are cancelled when it goes. Time comes
// from the sequence's delayed tasks.
class LockWatch {
 public:
  // A change that no signal announced is seen within this.
  static constexpr std::chrono::seconds kPollInterval{3};
  static constexpr std::chrono::seconds kWakeInterval{20};

  struct Parts {
    // The hub's viewer count and paused flag; unset means none and not paused.
    std::function<std::size_t()> viewerCount;
    std::function<bool()> paused;
    // Wakes a sleeping or blanked display; unset does nothing.
    std::function<void()> wakeDisplay;
    // Report the screen as locked to viewers even when it is not (for
    // trying the page's lock card); `locked` and typing ignore it.
    bool pretendLocked = false;
  };

  LockWatch(Sequence& main, LockState& state, Parts parts);
  ~LockWatch();
  LockWatch(const LockWatch&) = delete;
  LockWatch& operator=(const LockWatch&) = delete;

  // Once at launch: reads the state (without calling `onChange`), watches its
  // change signals and polls it every `kPollInterval`.
  void start();
  // The viewers or the paused flag changed, or the lock did: wakes the
  // display now and every `kWakeInterval` exactly while locked, watched by
  // at least one viewer and not paused.
  void updateKeepAwake();

  bool locked() const { return locked_; }
  // Any sequence: `locked` as of the last change seen on the main sequence.
  bool lockedNow() const { return mirror_.load(); }
  // What `hello` tells viewers.
  bool reported() const { return locked_ || parts_.pretendLocked; }
  // Any sequence: `reported` as of the last change seen on the main sequence.
  bool reportedNow() const { return mirror_.load() || parts_.pretendLocked; }
  bool keepingAwake() const { return keepAwake_.valid(); }

  // Called after every change of `locked`, with the new value.
  std::function<void(bool)> onChange;

  // Whether KESTROVA_PRETEND_LOCKED is set, to any value.
  static bool pretendLockedFromEnvironment();

 private:
  void set(bool value);
  void schedulePoll();
  void scheduleWake();

  Sequence& main_;
  LockState& state_;
  const Parts parts_;
  bool locked_ = false;
  std::atomic<bool> mirror_{false};
  DelayedTask poll_;
  DelayedTask keepAwake_;  // invalid while not keeping awake
};

}  // namespace kestrova
