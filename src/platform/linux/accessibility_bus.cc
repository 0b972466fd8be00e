/*
 * Asks over D-Bus whether an accessibility bus address can be had, and separately watches for a
 * change of the service's owner. The answer to the check comes later, through the event loop. The
 * watch passes no state along, so its callback has to ask again to learn the new one.
 */
#include "platform/linux/accessibility_bus.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace kestrova {

void checkAccessibilityBus(QDBusConnection bus, std::function<void(bool)> done) {
  QDBusMessage call =
      QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
  if (!bus.isConnected()) {
    // Qt reports no answer for a call on a dead connection: say it here,
    // from the event loop as every other answer.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [done = std::move(done)] { done(false); },
        Qt::QueuedConnection);
    return;
  }
  // The watcher has no parent, so its own handler disposes of it, with deleteLater because it is
  // still emitting the signal.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [done = std::move(done)](QDBusPendingCallWatcher* finished) {
                     QDBusPendingReply<QString> address = *finished;
                     finished->deleteLater();
                     done(!address.isError() && !address.value().isEmpty());
                   });
}

AccessibilityBusWatch::AccessibilityBusWatch(QDBusConnection bus, std::function<void()> changed)
    : watcher_(std::make_unique<QDBusServiceWatcher>("org.a11y.Bus", bus,
                                                     QDBusServiceWatcher::WatchForOwnerChange)) {
  // The connection ends with watcher_, so `changed` is not called after that is destroyed.
  QObject::connect(watcher_.get(), &QDBusServiceWatcher::serviceOwnerChanged, watcher_.get(),
                   [changed = std::move(changed)] { changed(); });
}

}  // namespace kestrova
