#pragma once

#include <xcb/xcb.h>

#include <QDBusConnection>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/display_power.h"

namespace kestrova {

// The display's power through the X server (its screen saver, MIT-SCREEN-
// SAVER and DPMS) on a connection of its own, and through the desktop's
// org.freedesktop.ScreenSaver service on the session bus when one answers.
// Everything it holds ends when the process does: a suspension and an
// inhibition belong to their connection. Main thread only.
class X11DisplayPower final : public DisplayPower {
 public:
  // `sessionBus` is asked for the bus at the first call that needs it (so
  // opening needs no QCoreApplication yet). Null, with `error` set, when the
  // display does not answer.
  static std::unique_ptr<X11DisplayPower> open(const std::string& display,
                                               std::function<QDBusConnection()> sessionBus,
                                               std::string* error);
  ~X11DisplayPower() override;

  void resetScreenSaver() override;
  bool dpmsEnabled() override;
  void forceDisplayOn() override;
  void suspendScreenSaver(bool suspended) override;
  void declareUserActivity() override;
  void inhibitScreenSaver(const std::string& who, const std::string& why) override;
  void uninhibitScreenSaver() override;

 private:
  X11DisplayPower(xcb_connection_t* c, std::function<QDBusConnection()> sessionBus);
  // Sends what is queued and drops the errors of requests nobody waits for.
  void flush();
  // Runs `then` when org.freedesktop.ScreenSaver has an owner, else
  // `otherwise` (also without a session bus).
  void whenServiceAnswers(std::function<void()> then, std::function<void()> otherwise = {});
  QDBusConnection& bus();

  xcb_connection_t* c_;
  bool saverExtension_ = false;
  bool dpmsExtension_ = false;
  std::function<QDBusConnection()> sessionBus_;
  std::optional<QDBusConnection> bus_;
  std::unique_ptr<QObject> context_;  // answers die with this object
  bool inhibitWanted_ = false;
  bool inhibitAsking_ = false;
  std::optional<unsigned> cookie_;
};

}  // namespace kestrova
