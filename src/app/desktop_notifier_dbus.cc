/*
 * Talks to the desktop's notification service without ever waiting for it. notify() returns a
 * local id at once, and the service's own id arrives later in a reply. Two maps, one for each
 * direction, join the two ids, so that signals and close requests can be translated. A close that
 * overtakes the reply is remembered and carried out when the reply comes.
 */
#include "app/desktop_notifier_dbus.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace kestrova {
namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";

QDBusMessage call(const char* member) {
  return QDBusMessage::createMethodCall(kService, kPath, kInterface, member);
}

}  // namespace

DBusDesktopNotifier::DBusDesktopNotifier(QDBusConnection bus) : bus_(std::move(bus)) {
  if (!bus_.isConnected()) {
    missing_ = true;
    return;
  }
  bus_.connect(kService, kPath, kInterface, "ActionInvoked", this,
               SLOT(actionInvoked(uint, QString)));
  bus_.connect(kService, kPath, kInterface, "NotificationClosed", this,
               SLOT(notificationClosed(uint, uint)));
  // The answer comes later through the event loop, so capabilities_ is still empty right after
  // construction. An error reply marks the service as missing, and notify() then returns 0.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call("GetCapabilities")), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    QDBusPendingReply<QStringList> reply = *w;
    if (reply.isError()) {
      missing_ = true;
    } else {
      for (const QString& capability : reply.value()) {
        capabilities_.push_back(capability.toStdString());
      }
    }
    // Deleted later because the watcher is still emitting the signal that runs this code.
    w->deleteLater();
  });
}

std::uint32_t DBusDesktopNotifier::notify(const DesktopNotification& n) {
  if (missing_) return 0;
  QStringList actions;
  for (const auto& [key, label] : n.actions) {
    // The protocol wants one flat list of alternating keys and labels: two actions become four
    // strings.
    actions << QString::fromStdString(key) << QString::fromStdString(label);
  }
  QVariantMap hints;
  // The protocol defines urgency as a byte, so the int is narrowed to get that D-Bus type.
  hints["urgency"] = QVariant::fromValue(static_cast<uchar>(n.urgency));
  if (!n.desktopEntry.empty()) hints["desktop-entry"] = QString::fromStdString(n.desktopEntry);
  QDBusMessage message = call("Notify");
  // The 0u replaces no earlier notification, and the final 0 asks that it never expire by itself.
  message << QString("Kestrova") << 0u << QString() << QString::fromStdString(n.summary)
          << QString::fromStdString(n.body) << actions << hints << 0;
  const std::uint32_t id = next_++;
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, id](QDBusPendingCallWatcher* w) {
            QDBusPendingReply<uint> reply = *w;
            w->deleteLater();
            if (reply.isError()) return;
            const std::uint32_t serviceId = reply.value();
            // close() was called before this reply, so the notification is withdrawn at once and
            // never enters the maps.
            if (closeWhenShown_.erase(id)) {
              closeOnService(serviceId);
              return;
            }
            ours_[serviceId] = id;
            service_[id] = serviceId;
          });
  return id;
}

void DBusDesktopNotifier::close(std::uint32_t id) {
  // Rejects ids not handed out yet: with next_ at 3, an id of 3 or more is ignored.
  if (id == 0 || id >= next_) return;
  auto found = service_.find(id);
  if (found == service_.end()) {
    // Not answered yet, or already gone: closed when (if) it shows.
    closeWhenShown_.insert(id);
    return;
  }
  closeOnService(found->second);
  // ours_ goes first, because its key is read through the iterator that the next line invalidates.
  ours_.erase(found->second);
  service_.erase(found);
}

void DBusDesktopNotifier::closeOnService(std::uint32_t serviceId) {
  QDBusMessage message = call("CloseNotification");
  message << serviceId;
  bus_.asyncCall(message);
}

void DBusDesktopNotifier::actionInvoked(uint serviceId, const QString& key) {
  auto found = ours_.find(serviceId);
  if (found == ours_.end()) return;  // another program's notification
  if (onAction) onAction(found->second, key.toStdString());
}

// Forgets both directions. After our own close() the entries are already gone, so the service's
// signal finds nothing.
void DBusDesktopNotifier::notificationClosed(uint serviceId, uint) {
  auto found = ours_.find(serviceId);
  if (found == ours_.end()) return;
  service_.erase(found->second);
  ours_.erase(found);
}

}  // namespace kestrova
