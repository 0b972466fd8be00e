#pragma once

#include <QDBusConnection>
#include <QString>
#include <QUuid>
#include <string>

namespace kestrova::test {

// A connection of the test's own to the bus at `address`, closed at the end.
class BusConnection {
 public:
  explicit BusConnection(const std::string& address)
      : bus_(QDBusConnection::connectToBus(QString::fromStdString(address),
                                           "test-" + QUuid::createUuid().toString())) {}
  ~BusConnection() { QDBusConnection::disconnectFromBus(bus_.name()); }
  BusConnection(const BusConnection&) = delete;
  BusConnection& operator=(const BusConnection&) = delete;
  QDBusConnection& operator*() { return bus_; }

 private:
  QDBusConnection bus_;
};

}  // namespace kestrova::test
