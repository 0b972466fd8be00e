#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QVariant>
#include <mutex>
#include <string>
#include <vector>

namespace kestrova::test {

// A stand-in for logind's Manager on a private bus: Inhibit returns one end
// of a pipe as the lock and keeps the other, so the test sees when the
// caller closes its lock. It can grant, refuse (AccessDenied) or keep the
// answer back until the test says so. It also knows one session, "c7", which
// the test lets the Manager's lookups find or not, with a LockedHint the test
// sets. Main thread only.
class StandinLogind final : public QDBusVirtualObject {
 public:
  enum class Answer { kGrant, kRefuse, kLate };

  // Connects to `address` and takes the name org.freedesktop.login1.
  explicit StandinLogind(const std::string& address);
  ~StandinLogind() override;

  bool ready() const { return ready_; }
  void setAnswer(Answer answer);
  // Gives the name up and takes it again: logind gone and back.
  void leave();
  void come();

  // The arguments of every Inhibit call so far, in order.
  std::vector<std::vector<std::string>> calls() const;
  // Grants the calls held back by kLate.
  void answerLate();
  // Locks granted so far, and whether lock `i` was closed by every holder.
  std::size_t granted() const;
  bool released(std::size_t i) const;
  // "pipe:[inode]", as /proc/self/fd names both ends of lock `i`.
  std::string pipeName(std::size_t i) const;

  // Which lookups find the session: GetSession("c7"), GetSessionByPID (any
  // pid) and the Display of GetUser (any uid). None at first.
  struct Routes {
    bool byId = false;
    bool byPid = false;
    bool asDisplay = false;
  };
  void setRoutes(Routes routes);
  static constexpr char kSessionId[] = "c7";
  static constexpr char kSessionPath[] = "/org/freedesktop/login1/session/c7";
  // Serves `value` as the session's LockedHint (of whatever type it is) and
  // announces it with PropertiesChanged. False at first.
  void setLockedHint(const QVariant& value);
  // While set, the session lookups and property reads get no answer at all.
  void setHung(bool hung);

  QString introspect(const QString& path) const override;
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

 private:
  void grant(const QDBusMessage& message);
  bool handleSession(const QDBusMessage& message, const QDBusConnection& connection);

  QDBusConnection bus_;
  bool ready_ = false;
  mutable std::mutex mutex_;  // Qt may deliver calls on its own thread
  Answer answer_ = Answer::kGrant;
  std::vector<std::vector<std::string>> calls_;
  std::vector<QDBusMessage> held_;
  std::vector<int> keptEnds_;
  Routes routes_;
  QVariant lockedHint_{false};
  bool hung_ = false;
};

}  // namespace kestrova::test
