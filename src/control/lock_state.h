#pragma once

#include <functional>

namespace kestrova {

// Whether this desktop session's screen is locked, as the session manager,
// the desktop's screen saver and the X lockers tell it. Another program of
// the same user can fake a locker or a change signal; on X11 it can already
// read and inject every key, so trusting these sources opens nothing new.
//
// Main sequence. The implementation must outlive the lock watch using it.
class LockState {
 public:
  virtual ~LockState() = default;
  // Asks every source afresh without waiting long on any; a source that is
  // missing, slow or answers with something unexpected counts as not locked.
  virtual bool query() = 0;
  // Starts delivering change signals: `changed` runs on the main sequence
  // whenever a source announces that its state may have changed. The caller
  // then queries, so a signal from one source never overrules another.
  // Called at most once.
  virtual void watch(std::function<void()> changed) = 0;
};

}  // namespace kestrova
