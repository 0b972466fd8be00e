/*
 * Keeps a display awake over two separate routes. X requests reset or suspend the saver or force
 * DPMS on, and each ends in flush() so that it leaves at once. Before waking or inhibiting, the
 * D-Bus route asks whether the screen saver service has an owner, and the answers arrive later as
 * callbacks. An inhibition therefore spans several steps: inhibitWanted_ holds what the caller
 * wants, inhibitAsking_ that a request is under way, and cookie_ what must be given back.
 */
#include "platform/linux/display_power_x11.h"

#include <xcb/dpms.h>
#include <xcb/screensaver.h>

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <cstdlib>

namespace kestrova {
namespace {

constexpr char kService[] = "org.freedesktop.ScreenSaver";
constexpr char kPath[] = "/org/freedesktop/ScreenSaver";

QDBusMessage saverCall(const char* member) {
  return QDBusMessage::createMethodCall(kService, kPath, kService, member);
}

bool present(xcb_connection_t* c, xcb_extension_t* extension) {
  const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, extension);
  return data && data->present;
}

}  // namespace

std::unique_ptr<X11DisplayPower> X11DisplayPower::open(const std::string& display,
                                                       std::function<QDBusConnection()> sessionBus,
                                                       std::string* error) {
  xcb_connection_t* c = xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr);
  // xcb_connect returns an object even when it fails, and that object must still be disconnected
  // to be freed.
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    if (error) *error = "cannot open the X display";
    return nullptr;
  }
  return std::unique_ptr<X11DisplayPower>(new X11DisplayPower(c, std::move(sessionBus)));
}

X11DisplayPower::X11DisplayPower(xcb_connection_t* c, std::function<QDBusConnection()> sessionBus)
    : c_(c), sessionBus_(std::move(sessionBus)), context_(std::make_unique<QObject>()) {
  saverExtension_ = present(c_, &xcb_screensaver_id);
  if (saverExtension_) {
    // Suspend came with version 1.1.
    auto* version =
        xcb_screensaver_query_version_reply(c_, xcb_screensaver_query_version(c_, 1, 1), nullptr);
    // A missing reply counts as no extension. Version 1.0 fails on its minor number, 1.1 passes,
    // and 2.0 passes on its major number alone.
    saverExtension_ =
        version && (version->server_major_version > 1 || version->server_minor_version >= 1);
    std::free(version);
  }
  dpmsExtension_ = present(c_, &xcb_dpms_id);
}

X11DisplayPower::~X11DisplayPower() {
  // Disconnecting ends the suspension; the inhibition is given back here
  // since the session bus connection outlives this object.
  uninhibitScreenSaver();
  xcb_disconnect(c_);
}

void X11DisplayPower::flush() {
  // Errors of unchecked requests come back through the event queue, so emptying it drops them too.
  // Polling does not wait: an error still on its way is left for the next flush.
  xcb_flush(c_);
  while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) std::free(event);
}

void X11DisplayPower::resetScreenSaver() {
  xcb_force_screen_saver(c_, XCB_SCREEN_SAVER_RESET);
  flush();
}

bool X11DisplayPower::dpmsEnabled() {
  if (!dpmsExtension_) return false;
  auto* info = xcb_dpms_info_reply(c_, xcb_dpms_info(c_), nullptr);
  // This tells whether DPMS is switched on, not whether the panel is lit. A failed reply reads as
  // disabled.
  const bool enabled = info && info->state;
  std::free(info);
  return enabled;
}

void X11DisplayPower::forceDisplayOn() {
  if (!dpmsExtension_) return;
  xcb_dpms_force_level(c_, XCB_DPMS_DPMS_MODE_ON);
  flush();
}

void X11DisplayPower::suspendScreenSaver(bool suspended) {
  // A suspension, unlike new timeouts, ends with this connection.
  if (!saverExtension_) return;
  xcb_screensaver_suspend(c_, suspended ? 1 : 0);
  flush();
}

QDBusConnection& X11DisplayPower::bus() {
  if (!bus_) bus_ = sessionBus_();
  return *bus_;
}

void X11DisplayPower::whenServiceAnswers(std::function<void()> then,
                                         std::function<void()> otherwise) {
  if (!bus().isConnected()) {
    if (otherwise) otherwise();
    return;
  }
  QDBusMessage ask = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "NameHasOwner");
  ask << QString(kService);
  // Asking first keeps D-Bus from starting a screen saver just to wake it.
  auto* watcher = new QDBusPendingCallWatcher(bus().asyncCall(ask), context_.get());
  // context_ is both the watcher's parent and the receiver, so destroying it drops the callback.
  // That is what lets callers capture this in their functions.
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context_.get(),
                   [then = std::move(then),
                    otherwise = std::move(otherwise)](QDBusPendingCallWatcher* finished) {
                     QDBusPendingReply<bool> owned = *finished;
                     finished->deleteLater();
                     if (!owned.isError() && owned.value()) {
                       then();
                     } else if (otherwise) {
                       otherwise();
                     }
                   });
}

void X11DisplayPower::declareUserActivity() {
  whenServiceAnswers([this] { bus().asyncCall(saverCall("SimulateUserActivity")); });
}

void X11DisplayPower::inhibitScreenSaver(const std::string& who, const std::string& why) {
  inhibitWanted_ = true;
  // With a cookie held or a request under way, a second call sends nothing and its who and why go
  // unused. inhibitWanted_ is set before this return, so inhibit, uninhibit, inhibit during one
  // request ends with the cookie kept.
  if (cookie_ || inhibitAsking_) return;
  inhibitAsking_ = true;
  QDBusMessage call = saverCall("Inhibit");
  call << QString::fromStdString(who) << QString::fromStdString(why);
  whenServiceAnswers(
      [this, call] {
        auto* watcher = new QDBusPendingCallWatcher(bus().asyncCall(call), context_.get());
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context_.get(),
                         [this](QDBusPendingCallWatcher* finished) {
                           QDBusPendingReply<unsigned> cookie = *finished;
                           finished->deleteLater();
                           // The request is over whatever the answer, so after an error the next
                           // inhibitScreenSaver call can ask again.
                           inhibitAsking_ = false;
                           if (cookie.isError()) return;
                           if (inhibitWanted_) {
                             cookie_ = cookie.value();
                           } else {
                             // Released while the answer was on its way.
                             bus().asyncCall(saverCall("UnInhibit") << cookie.value());
                           }
                         });
      },
      [this] { inhibitAsking_ = false; });
}

void X11DisplayPower::uninhibitScreenSaver() {
  inhibitWanted_ = false;
  // Without a cookie there is nothing to return yet. If a request is under way, the cleared
  // inhibitWanted_ makes its answer handler return the cookie on arrival.
  if (!cookie_) return;
  bus().asyncCall(saverCall("UnInhibit") << *cookie_);
  cookie_.reset();
}

}  // namespace kestrova
