#pragma once

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <functional>
#include <memory>

namespace kestrova {

// Whether the desktop's accessibility bus (AT-SPI) can be had: asks
// org.a11y.Bus.GetAddress on `bus`, which starts at-spi-bus-launcher where
// the desktop installs it. `done(true)` when an address comes back; false
// without a session bus or on any error. Main thread only; `done` runs
// there, from the event loop, never inside the call.
void checkAccessibilityBus(QDBusConnection bus, std::function<void(bool)> done);

// Calls `changed` on the main thread whenever org.a11y.Bus gets or loses an
// owner on `bus`, so the check can be made again. Stops when destroyed.
class AccessibilityBusWatch {
 public:
  AccessibilityBusWatch(QDBusConnection bus, std::function<void()> changed);

 private:
  std::unique_ptr<QDBusServiceWatcher> watcher_;
};

}  // namespace kestrova
