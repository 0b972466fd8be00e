/*
 * Looks for a tray in two ways, over the session bus and through an X selection owner. The
 * constructor prepares the X side once; `present` asks afresh at each call, so a tray that appears
 * or goes later is noticed.
 */
#include "platform/linux/tray_host.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QVariant>
#include <cstdlib>

#include "platform/linux/xcb_reply.h"

namespace kestrova {
namespace {

constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";
// A hung watcher must not hold the main thread for D-Bus's 25 s default.
constexpr int kAskMillis = 500;

}  // namespace

TrayHostProbe::TrayHostProbe(const std::string& display) {
  int screen = 0;
  connection_ = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen);
  if (xcb_connection_has_error(connection_)) {
    // xcb_connect returns an object even on failure, and that object must be released too.
    xcb_disconnect(connection_);
    connection_ = nullptr;
    return;
  }
  // xcb_connect fills `screen` from the display name: ":0.1" gives _NET_SYSTEM_TRAY_S1.
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
      connection_, xcb_intern_atom(connection_, 0, name.size(), name.c_str()), nullptr));
  if (atom) selection_ = atom->atom;
}

TrayHostProbe::~TrayHostProbe() {
  if (connection_) xcb_disconnect(connection_);
}

bool TrayHostProbe::present() { return statusNotifierHost() || xembedTray(); }

bool TrayHostProbe::statusNotifierHost() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()->isServiceRegistered(kWatcher)) return false;
  QDBusInterface watcher(kWatcher, "/StatusNotifierWatcher", kWatcher, bus);
  watcher.setTimeout(kAskMillis);
  // A failed or timed-out read gives an invalid QVariant, which counts as false.
  return watcher.property("IsStatusNotifierHostRegistered").toBool();
}

bool TrayHostProbe::xembedTray() {
  if (!connection_ || selection_ == XCB_NONE) return false;
  Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
      connection_, xcb_get_selection_owner(connection_, selection_), nullptr));
  // No reply, as after a lost connection, counts as no tray.
  return owner && owner->owner != XCB_NONE;
}

}  // namespace kestrova
