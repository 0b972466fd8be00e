#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <mutex>
#include <string>
#include <vector>

namespace kestrova::test {

// A stand-in for the desktop's org.freedesktop.ScreenSaver on a private
// bus: records each call as one line ("SimulateUserActivity",
// "Inhibit Kestrova: Kestrova is connected", "UnInhibit 7") and hands out
// cookies from 7 on. GetActive answers what the test last set with
// `setActive`, which also announces it with ActiveChanged. Main thread only.
class StandinScreenSaver final : public QDBusVirtualObject {
 public:
  explicit StandinScreenSaver(const std::string& address);
  ~StandinScreenSaver() override;

  bool ready() const { return ready_; }
  std::vector<std::string> calls() const;
  void setActive(bool active);

  QString introspect(const QString& path) const override;
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

 private:
  QDBusConnection bus_;
  bool ready_ = false;
  mutable std::mutex mutex_;  // Qt may deliver calls on its own thread
  std::vector<std::string> calls_;
  unsigned nextCookie_ = 7;
  bool active_ = false;
};

}  // namespace kestrova::test
