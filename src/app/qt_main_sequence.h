#pragma once

#include <QObject>
#include <QPointer>

#include "base/sequence.h"

namespace kestrova {

// The main sequence: tasks run on Qt's event loop on the main thread, where
// timers, menus, the window and remote control live. Safe to post to from
// any thread. Must be created on the main thread after the application.
class QtMainSequence final : public Sequence {
 public:
  QtMainSequence();
  ~QtMainSequence() override;

  void post(Task task) override;
  DelayedTask postDelayed(Duration delay, Task task) override;
  bool isCurrent() const override;

 private:
  QObject* context_;  // lives on the main thread; tasks die with it
};

}  // namespace kestrova
