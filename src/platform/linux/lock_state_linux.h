#pragma once

#include <xcb/xcb.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QSocketNotifier>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "control/lock_state.h"

namespace kestrova {

// The screen lock of this desktop session, from every source that can tell:
// - logind on the system bus: the LockedHint of this program's session
//   ($XDG_SESSION_ID, else the session of this process, else the user's
//   display session), watched through PropertiesChanged;
// - only when logind has no session for us: the desktop's screen savers on
//   the session bus (GetActive, ActiveChanged);
// - X lockers that tell D-Bus nothing: a known locker process of this user
//   on this display, and xscreensaver's status on the root window.
// Locked when logind says so or an X locker is up, or, without logind, when
// a screen saver is active. X lockers tell nothing, but they map a window
// over the screen as they lock and take it away as they unlock: once
// watched, a top-level window mapped, unmapped or destroyed announces a
// change as the signals do (else the lock watch's poll finds them).
//
// Every D-Bus call waits at most `kCallTimeout`, so a hung service costs the
// main sequence that much and no more. The session is looked up once, at the
// first query or watch; a logind that does not answer then is taken as none.
// Main thread only (the thread of the QCoreApplication): the change signals
// arrive there.
class LinuxLockState final : public QObject, public LockState {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kCallTimeout{500};

  using BusGetter = std::function<QDBusConnection()>;

  // Opens an X connection of its own to `display` (empty: $DISPLAY); the buses
  // are reached at the first query or watch. Null, with `error` set, when the
  // display does not answer.
  static std::unique_ptr<LinuxLockState> open(const std::string& display, BusGetter systemBus,
                                              BusGetter sessionBus, std::string* error);
  ~LinuxLockState() override;

  bool query() override;
  void watch(std::function<void()> changed) override;

  // The logind session object found for this program, empty when none.
  const std::string& sessionPath();

 private slots:
  void signalled(const QDBusMessage& message);
  void rootChanged();

 private:
  LinuxLockState(xcb_connection_t* connection, xcb_window_t root, std::string displayNumber,
                 BusGetter systemBus, BusGetter sessionBus);
  void watchRoot();
  void findSession();
  bool logindLocked();
  bool screenSaverActive();
  bool xLockerRunning() const;
  bool xscreensaverLocked() const;

  xcb_connection_t* connection_;
  xcb_window_t root_;
  xcb_atom_t statusAtom_ = XCB_NONE;
  xcb_atom_t lockAtom_ = XCB_NONE;
  std::string displayNumber_;  // "5" for ":5.0"
  BusGetter systemGetter_;
  BusGetter sessionGetter_;
  std::optional<QDBusConnection> system_;
  std::optional<QDBusConnection> session_;
  bool looked_ = false;
  std::string sessionPath_;
  std::function<void()> changed_;
  std::unique_ptr<QSocketNotifier> rootEvents_;
};

// What follows the colon of an X display name, without the screen: "5" for
// ":5", ":5.0" or "unix:5". Empty for a display on another host.
std::string localDisplayNumber(const std::string& display);

}  // namespace kestrova
