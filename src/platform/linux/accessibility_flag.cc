/*
 * Turns the desktop's accessibility flag on over D-Bus and puts a recorded false back at the end.
 * raise() runs at construction and again at each new owner of the service. The first time it reads
 * the value, and the reply handler stores it in the shared state before sending the change. Once a
 * value is stored, later calls skip the read and send the change at once.
 */
#include "platform/linux/accessibility_flag.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace kestrova {
namespace {

QDBusMessage propertyCall(const char* method) {
  QDBusMessage call = QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus",
                                                     "org.freedesktop.DBus.Properties", method);
  call << QString("org.a11y.Status") << QString("IsEnabled");
  return call;
}

QDBusMessage setEnabled(bool enabled) {
  QDBusMessage call = propertyCall("Set");
  call << QVariant::fromValue(QDBusVariant(enabled));
  return call;
}

}  // namespace

AccessibilityFlag::AccessibilityFlag(QDBusConnection bus)
    : bus_(bus),
      watcher_("org.a11y.Bus", bus, QDBusServiceWatcher::WatchForRegistration),
      state_(std::make_shared<State>()) {
  // A launcher that starts again starts with the flag it keeps in the
  // user's settings.
  QObject::connect(&watcher_, &QDBusServiceWatcher::serviceRegistered, &watcher_,
                   [this] { raise(); });
  raise();
}

AccessibilityFlag::~AccessibilityFlag() {
  state_->alive = false;
  // This holds for a recorded false alone; an empty optional (no answer yet, or an error) and a
  // recorded true send nothing.
  if (state_->earlier == false) bus_.call(setEnabled(false), QDBus::Block, 500);
}

void AccessibilityFlag::raise() {
  if (!bus_.isConnected()) return;
  if (state_->earlier.has_value()) {
    bus_.send(setEnabled(true));
    return;
  }
  // The value is read before the first change, so that it can be put back.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(propertyCall("Get")));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [bus = bus_, state = state_](QDBusPendingCallWatcher* finished) {
                     QDBusPendingReply<QDBusVariant> value = *finished;
                     finished->deleteLater();
                     // Two reads can be under way when an owner appears before the first reply;
                     // the later answer stops here.
                     if (!state->alive || state->earlier.has_value()) return;
                     if (!value.isError()) state->earlier = value.value().variant().toBool();
                     QDBusConnection(bus).send(setEnabled(true));
                   });
}

}  // namespace kestrova
