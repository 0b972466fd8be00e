/*
 * Plays the screen saver service on a D-Bus connection of its own, so a test can see which calls a
 * client makes. The constructor claims the path and the name; calls then reach handleMessage,
 * which logs and answers them under the mutex that also covers calls and the flag change in
 * setActive.
 */
#include "tests/support/standin_screensaver.h"

#include <QUuid>

namespace kestrova::test {
namespace {

constexpr char kService[] = "org.freedesktop.ScreenSaver";
constexpr char kPath[] = "/org/freedesktop/ScreenSaver";

}  // namespace

// The UUID gives each instance its own connection name, because connectToBus returns the existing
// connection when a name is already in use.
StandinScreenSaver::StandinScreenSaver(const std::string& address)
    : bus_(QDBusConnection::connectToBus(QString::fromStdString(address),
                                         "standin-saver-" + QUuid::createUuid().toString())) {
  // The object goes up before the name is claimed, so a client that sees the service can already
  // reach it. The chain stops at the first failure and ready_ is then false.
  ready_ = bus_.isConnected() && bus_.registerVirtualObject(kPath, this) &&
           bus_.registerService(kService);
}

StandinScreenSaver::~StandinScreenSaver() {
  bus_.unregisterService(kService);
  bus_.unregisterObject(kPath);
  QDBusConnection::disconnectFromBus(bus_.name());
}

std::vector<std::string> StandinScreenSaver::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void StandinScreenSaver::setActive(bool active) {
  {
    std::lock_guard lock(mutex_);
    active_ = active;
  }
  // Sent after active_ is stored and the lock released, so a client that asks GetActive on hearing
  // the signal reads the new value.
  QDBusMessage signal = QDBusMessage::createSignal(kPath, kService, "ActiveChanged");
  signal << active;
  bus_.send(signal);
}

QString StandinScreenSaver::introspect(const QString&) const {
  return "<interface name=\"org.freedesktop.ScreenSaver\">"
         "<method name=\"SimulateUserActivity\"/>"
         "<method name=\"Inhibit\"><arg type=\"s\" direction=\"in\"/>"
         "<arg type=\"s\" direction=\"in\"/><arg type=\"u\" direction=\"out\"/></method>"
         "<method name=\"UnInhibit\"><arg type=\"u\" direction=\"in\"/></method>"
         "<method name=\"GetActive\"><arg type=\"b\" direction=\"out\"/></method>"
         "<signal name=\"ActiveChanged\"><arg type=\"b\"/></signal></interface>";
}

bool StandinScreenSaver::handleMessage(const QDBusMessage& message,
                                       const QDBusConnection& connection) {
  if (message.interface() != kService) return false;
  const QList<QVariant> args = message.arguments();
  QDBusMessage reply = message.createReply();
  std::lock_guard lock(mutex_);
  if (message.member() == "SimulateUserActivity") {
    calls_.push_back("SimulateUserActivity");
  } else if (message.member() == "Inhibit" && args.size() == 2) {
    calls_.push_back("Inhibit " + args[0].toString().toStdString() + ": " +
                     args[1].toString().toStdString());
    // The cookie stays unsigned so that it travels as D-Bus type u, as introspect declares.
    // GetActive below is answered without a line in the log.
    reply = message.createReply(QVariant::fromValue(nextCookie_++));
  } else if (message.member() == "GetActive") {
    reply = message.createReply(QVariant(active_));
  } else if (message.member() == "UnInhibit" && args.size() == 1) {
    calls_.push_back("UnInhibit " + std::to_string(args[0].toUInt()));
  } else {
    return false;
  }
  QDBusConnection(connection).send(reply);
  return true;
}

}  // namespace kestrova::test
