#pragma once

#include <QDBusConnection>
#include <QObject>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/desktop_notifier.h"

namespace kestrova {

// The desktop's notification service, org.freedesktop.Notifications, over
// `bus`. Nothing here waits for the service: its capabilities are asked once
// at construction, a notification gets an id of ours at once and the
// service's id when its answer arrives (a close asked for before then is
// sent then). Main thread only.
class DBusDesktopNotifier final : public QObject, public DesktopNotifier {
  Q_OBJECT

 public:
  explicit DBusDesktopNotifier(QDBusConnection bus);

  // Empty until the service answered, and when there is none.
  std::vector<std::string> capabilities() override { return capabilities_; }
  std::uint32_t notify(const DesktopNotification& notification) override;
  void close(std::uint32_t id) override;

 private slots:
  void actionInvoked(uint id, const QString& key);
  void notificationClosed(uint id, uint reason);

 private:
  void closeOnService(std::uint32_t serviceId);

  QDBusConnection bus_;
  bool missing_ = false;  // the service did not answer
  std::vector<std::string> capabilities_;
  std::uint32_t next_ = 1;
  std::map<std::uint32_t, std::uint32_t> ours_;     // the service's id → ours
  std::map<std::uint32_t, std::uint32_t> service_;  // ours → the service's id
  std::set<std::uint32_t> closeWhenShown_;
};

}  // namespace kestrova
