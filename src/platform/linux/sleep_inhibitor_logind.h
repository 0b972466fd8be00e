#pragma once

#include <QDBusConnection>
#include <memory>

#include "base/sleep_inhibitor.h"

namespace kestrova {

// logind's inhibitor lock, asked for with org.freedesktop.login1.Manager.
// Inhibit on `bus` without waiting. The lock is the file descriptor logind
// returns; the hold keeps it (close-on-exec, so no child keeps the computer
// awake after this process ends) and closing it releases the lock.
// Main thread only (the thread of the QCoreApplication); `done` runs there.
class LogindSleepInhibitor final : public SleepInhibitor {
 public:
  explicit LogindSleepInhibitor(QDBusConnection bus);
  void request(const Request& request, std::function<void(Reply)> done) override;

 private:
  QDBusConnection bus_;
};

// The inhibitor on the system bus (DBUS_SYSTEM_BUS_ADDRESS when set). Needs
// no X display. Without a system bus every request is answered with the
// reason.
std::unique_ptr<SleepInhibitor> makeLogindSleepInhibitor();

}  // namespace kestrova
