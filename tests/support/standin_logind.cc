/*
 * Answers logind's D-Bus calls from one virtual object. `handleMessage` records each Inhibit call
 * and grants, refuses or holds it as the test has set, and passes other calls to `handleSession`,
 * which answers from the routes and the stored LockedHint. A granted lock is a pipe: the write end
 * travels in the reply, and the read end stays here to show when the caller lets go. The test's
 * settings, the recorded calls and the kept ends share `mutex_`, which `grant` takes itself, so it
 * must be called without it.
 */
#include "tests/support/standin_logind.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QUuid>

namespace kestrova::test {
namespace {

constexpr char kService[] = "org.freedesktop.login1";
constexpr char kPath[] = "/org/freedesktop/login1";
constexpr char kInterface[] = "org.freedesktop.login1.Manager";
constexpr char kProperties[] = "org.freedesktop.DBus.Properties";
// This path and kSessionPath lie below kPath, so the one registration with SubPath receives their
// calls too.
constexpr char kUserPath[] = "/org/freedesktop/login1/user/self";

}  // namespace

// The random part gives each instance a connection of its own, as Qt looks connections up by name.
// The object is registered before the service name, so whoever sees the name appear finds the
// object there. A failed step skips the rest and leaves `ready_` false.
StandinLogind::StandinLogind(const std::string& address)
    : bus_(QDBusConnection::connectToBus(QString::fromStdString(address),
                                         "standin-logind-" + QUuid::createUuid().toString())) {
  ready_ = bus_.isConnected() &&
           bus_.registerVirtualObject(kPath, this, QDBusConnection::SubPath) &&
           bus_.registerService(kService);
}

StandinLogind::~StandinLogind() {
  bus_.unregisterObject(kPath);
  QDBusConnection::disconnectFromBus(bus_.name());
  for (int fd : keptEnds_) close(fd);
}

void StandinLogind::setAnswer(Answer answer) {
  std::lock_guard lock(mutex_);
  answer_ = answer;
}

// Only the name goes; the connection, the object, held calls and granted locks stay for `come`.
void StandinLogind::leave() { bus_.unregisterService(kService); }
void StandinLogind::come() { bus_.registerService(kService); }

std::vector<std::vector<std::string>> StandinLogind::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::size_t StandinLogind::granted() const {
  std::lock_guard lock(mutex_);
  // Entries are never removed while the object lives, so lock `i` keeps its index after release.
  // Refused and held calls add none.
  return keptEnds_.size();
}

bool StandinLogind::released(std::size_t i) const {
  std::lock_guard lock(mutex_);
  if (i >= keptEnds_.size()) return false;
  // The read end hangs up once no write end is open anywhere.
  pollfd p{keptEnds_[i], POLLIN, 0};
  // A zero timeout makes this a check of the present moment, not a wait. POLLHUP is reported
  // without being asked for.
  return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
}

std::string StandinLogind::pipeName(std::size_t i) const {
  std::lock_guard lock(mutex_);
  struct stat about {};
  // Both ends of a pipe share an inode, so the kept end yields the name of the caller's end: inode
  // 4711 gives "pipe:[4711]".
  if (i >= keptEnds_.size() || fstat(keptEnds_[i], &about) != 0) return "";
  return "pipe:[" + std::to_string(about.st_ino) + "]";
}

void StandinLogind::answerLate() {
  std::vector<QDBusMessage> held;
  {
    std::lock_guard lock(mutex_);
    // Swapped out because `grant` locks `mutex_` again, which would deadlock here, and so that a
    // second call does not grant the same requests twice.
    held.swap(held_);
  }
  for (const QDBusMessage& message : held) grant(message);
}

void StandinLogind::setRoutes(Routes routes) {
  std::lock_guard lock(mutex_);
  routes_ = routes;
}

void StandinLogind::setHung(bool hung) {
  std::lock_guard lock(mutex_);
  hung_ = hung;
}

void StandinLogind::setLockedHint(const QVariant& value) {
  {
    // Stored before the signal goes out, so a client that reads the property on hearing it gets
    // the new value.
    std::lock_guard lock(mutex_);
    lockedHint_ = value;
  }
  QDBusMessage signal = QDBusMessage::createSignal(kSessionPath, kProperties, "PropertiesChanged");
  // PropertiesChanged carries the interface, the changed values and the names of invalidated
  // properties, here none.
  signal << QString("org.freedesktop.login1.Session") << QVariantMap{{"LockedHint", value}}
         << QStringList{};
  bus_.send(signal);
}

QString StandinLogind::introspect(const QString&) const {
  return "<interface name=\"org.freedesktop.login1.Manager\">"
         "<method name=\"Inhibit\"><arg type=\"s\" direction=\"in\"/><arg type=\"s\" "
         "direction=\"in\"/><arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
         "<arg type=\"h\" direction=\"out\"/></method></interface>";
}

// True tells Qt that the call is dealt with, even when a late answer has yet to be sent; false
// makes Qt reply with an error.
bool StandinLogind::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
  if (message.member() != "Inhibit") return handleSession(message, connection);
  if (message.interface() != kInterface) return false;
  std::vector<std::string> args;
  for (const QVariant& a : message.arguments()) args.push_back(a.toString().toStdString());
  Answer answer;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(args);
    // Copied so that the lock is free again before `grant` needs it.
    answer = answer_;
    if (answer == Answer::kLate) held_.push_back(message);
  }
  if (answer == Answer::kRefuse) {
    QDBusConnection(connection)
        .send(message.createErrorReply("org.freedesktop.DBus.Error.AccessDenied",
                                       "Permission denied"));
  } else if (answer == Answer::kGrant) {
    grant(message);
  }
  return true;
}

// When no pipe can be made, the caller gets no reply and no lock is counted. O_CLOEXEC keeps
// programs started meanwhile from inheriting a write end, which would make the lock look held.
void StandinLogind::grant(const QDBusMessage& message) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return;
  {
    // The reply carries a copy of the write end; ours closes at once.
    QDBusMessage reply = message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(ends[1])));
    close(ends[1]);
    // The reply's own copy of the write end goes when the block ends; while it is open, the read
    // end cannot hang up.
    bus_.send(reply);
  }
  std::lock_guard lock(mutex_);
  keptEnds_.push_back(ends[0]);
}

}  // namespace kestrova::test

namespace kestrova::test {

// Builds the reply under the lock, so the routes and hint cannot change halfway.
bool StandinLogind::handleSession(const QDBusMessage& message, const QDBusConnection& connection) {
  const QList<QVariant> args = message.arguments();
  const QString member = message.member();
  std::lock_guard lock(mutex_);
  QDBusMessage reply;
  if (message.interface() == kInterface && member == "GetSession" && args.size() == 1) {
    reply = routes_.byId && args[0].toString() == kSessionId
                ? message.createReply(QVariant::fromValue(QDBusObjectPath(kSessionPath)))
                : message.createErrorReply("org.freedesktop.login1.NoSuchSession", "No session");
  } else if (message.interface() == kInterface && member == "GetSessionByPID") {
    reply = routes_.byPid
                ? message.createReply(QVariant::fromValue(QDBusObjectPath(kSessionPath)))
                : message.createErrorReply("org.freedesktop.login1.NoSessionForPID", "No session");
  } else if (message.interface() == kInterface && member == "GetUser") {
    // The user is found whatever the routes say; `asDisplay` takes effect in the Display property
    // below.
    reply = message.createReply(QVariant::fromValue(QDBusObjectPath(kUserPath)));
  } else if (message.interface() == kProperties && member == "Get" && args.size() == 2 &&
             message.path() == kUserPath && args[1].toString() == "Display") {
    // Display is a structure of session id and object path. With no session the path is "/", since
    // D-Bus allows no empty path.
    QDBusArgument pair;
    pair.beginStructure();
    pair << QString(routes_.asDisplay ? kSessionId : "")
         << QDBusObjectPath(routes_.asDisplay ? kSessionPath : "/");
    pair.endStructure();
    // Properties.Get returns a D-Bus variant, hence the QDBusVariant around the value.
    reply = message.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(pair))));
  } else if (message.interface() == kProperties && member == "Get" && args.size() == 2 &&
             message.path() == kSessionPath && args[1].toString() == "LockedHint") {
    reply = message.createReply(QVariant::fromValue(QDBusVariant(lockedHint_)));
  } else {
    return false;
  }
  // While hung, the finished reply is dropped but true is still returned, so Qt sends no error
  // either and the caller is left waiting.
  if (!hung_) QDBusConnection(connection).send(reply);
  return true;
}

}  // namespace kestrova::test
