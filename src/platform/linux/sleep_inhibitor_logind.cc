/*
 * Asks logind for an inhibitor lock with one asynchronous D-Bus call and turns the file descriptor
 * in the answer into a hold object. The answer, good or bad, reaches `done` from the event loop: a
 * queued call when the bus is down, a pending-call watcher otherwise. A reply carries either a
 * hold or a problem text.
 */
#include "platform/linux/sleep_inhibitor_logind.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>

namespace kestrova {
namespace {

// Owns `fd_`, which must be open and belong to nobody else, since the destructor closes it.
class FdHold final : public SleepInhibitor::Hold {
 public:
  explicit FdHold(int fd) : fd_(fd) {}
  ~FdHold() override { close(fd_); }

 private:
  int fd_;
};

// NameHasNoOwner is compared by name because QDBusError's type has no value for it.
bool nobodyAnswers(const QDBusError& error) {
  return error.type() == QDBusError::ServiceUnknown || error.type() == QDBusError::Disconnected ||
         error.name() == "org.freedesktop.DBus.Error.NameHasNoOwner";
}

}  // namespace

LogindSleepInhibitor::LogindSleepInhibitor(QDBusConnection bus) : bus_(std::move(bus)) {}

void LogindSleepInhibitor::request(const Request& request, std::function<void(Reply)> done) {
  QDBusMessage call =
      QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                     "org.freedesktop.login1.Manager", "Inhibit");
  // Inhibit takes its four strings by position: what, who, why, mode.
  call << QString::fromStdString(request.what) << QString::fromStdString(request.who)
       << QString::fromStdString(request.why) << QString::fromStdString(request.mode);
  if (!bus_.isConnected()) {
    // Qt reports no answer for a call on a dead connection; the answer comes
    // from the event loop all the same, so `done` never runs inside here.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [done = std::move(done)] {
          done({nullptr, "no login manager (logind) answers"});
        },
        Qt::QueuedConnection);
    return;
  }
  // The lambda below captures no `this`, so the answer still arrives if the inhibitor is destroyed
  // first.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call));
  QObject::connect(
      watcher, &QDBusPendingCallWatcher::finished, watcher,
      [done = std::move(done)](QDBusPendingCallWatcher* finished) {
        Reply reply;
        {
          QDBusPendingReply<QDBusUnixFileDescriptor> answer = *finished;
          if (answer.isError()) {
            const QDBusError error = answer.error();
            if (nobodyAnswers(error)) {
              reply.problem = "no login manager (logind) answers";
            } else {
              reply.problem =
                  (error.message().isEmpty() ? error.name() : error.message()).toStdString();
            }
          } else if (!answer.value().isValid()) {
            reply.problem = "the login manager (logind) returned no lock";
          } else {
            // Our own copy: Qt's copies go with the reply below.
            int fd = fcntl(answer.value().fileDescriptor(), F_DUPFD_CLOEXEC, 3);
            // The minimum of 3 keeps the copy off the standard descriptors 0 to 2.
            if (fd == -1) {
              reply.problem = "cannot keep the lock: too many open files";
            } else {
              reply.hold = std::make_unique<FdHold>(fd);
            }
          }
        }
        // Deleted later, not here: this runs inside the watcher's own signal, and the watcher owns
        // the running lambda.
        finished->deleteLater();
        done(std::move(reply));
      });
}

std::unique_ptr<SleepInhibitor> makeLogindSleepInhibitor() {
  return std::make_unique<LogindSleepInhibitor>(QDBusConnection::systemBus());
}

}  // namespace kestrova
