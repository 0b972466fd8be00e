#pragma once

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <memory>
#include <optional>

namespace kestrova {

// Asks the desktop's accessibility service to be on while this exists: sets
// org.a11y.Status IsEnabled to true on org.a11y.Bus (/org/a11y/bus), which
// Qt and GTK 4 programs read when they start to decide whether to expose
// their accessible trees. ScreenReaderEnabled is left alone: browsers change
// how they behave when it is set.
//
// The value is read first, then set, without waiting; again whenever
// org.a11y.Bus gets a new owner. The launcher keeps the flag in the user's
// settings, so a value that was false is put back when this is destroyed
// (the only call that waits, at most half a second, and only once the
// service has answered). Main thread only (the thread of the QCoreApplication).
class AccessibilityFlag {
 public:
  explicit AccessibilityFlag(QDBusConnection bus);
  ~AccessibilityFlag();
  AccessibilityFlag(const AccessibilityFlag&) = delete;
  AccessibilityFlag& operator=(const AccessibilityFlag&) = delete;

 private:
  void raise();

  QDBusConnection bus_;
  QDBusServiceWatcher watcher_;
  // Shared with a pending reply, which may come after this is gone.
  struct State {
    bool alive = true;
    std::optional<bool> earlier;  // the value before the first change
  };
  std::shared_ptr<State> state_;
};

}  // namespace kestrova
