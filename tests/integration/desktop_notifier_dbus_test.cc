// The desktop notifier against a stand-in notification service on a private
// session bus: what it sends, the actions it hears and closes before and
// after the service answered.
#include "app/desktop_notifier_dbus.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QUuid>
#include <QVariantMap>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/bus_connection.h"
#include "tests/support/private_bus.h"
#include "tests/support/qt_wait.h"

namespace kestrova {
namespace {

using test::BusConnection;
using test::waitForQt;

// Real D-Bus messages travel between DBusDesktopNotifier and a recording service on one throwaway
// bus. The service turns each notification or close it accepts into a text line and answers with
// an id; the tests poll those lines with waitForQt, because calls and answers are asynchronous.
// Actions go the other way, as signals sent by invoke() that arrive in onAction. The first test
// brings the service up before the notifier and waits for its capabilities before notifying; the
// second leaves the service name without an owner.
constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";

// Records Notify and CloseNotification as lines and hands out ids from 41.
class StandinNotifications final : public QDBusVirtualObject {
 public:
  // Qt keeps connections by name and returns the existing one for a repeated name, so the UUID
  // gives each instance its own.
  StandinNotifications(const std::string& address, QStringList capabilities)
      : bus_(QDBusConnection::connectToBus(QString::fromStdString(address),
                                           "standin-notify-" + QUuid::createUuid().toString())),
        capabilities_(std::move(capabilities)) {
    // The object comes before the name: whoever sees the name owned finds something there to
    // answer.
    ready_ = bus_.registerVirtualObject(kPath, this) && bus_.registerService(kService);
  }
  ~StandinNotifications() override {
    bus_.unregisterService(kService);
    bus_.unregisterObject(kPath);
    QDBusConnection::disconnectFromBus(bus_.name());
  }
  bool ready() const { return ready_; }

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const QList<QVariant> a = message.arguments();
    // This empty reply serves CloseNotification as it is; the two other accepted calls replace it
    // with one that carries a value.
    QDBusMessage reply = message.createReply();
    std::lock_guard lock(mutex_);  // Qt may call this on its own thread
    if (message.member() == "GetCapabilities") {
      reply = message.createReply(QVariant(capabilities_));
    } else if (message.member() == "Notify" && a.size() == 8) {
      // A nested map arrives as a still-marshalled QDBusArgument, which qdbus_cast unpacks; the
      // string list in a[5] is already converted.
      const QVariantMap hints = qdbus_cast<QVariantMap>(a[6]);
      // Arguments 1, 2 and 7 are not recorded. A missing urgency hint would read as 0, so "urgency
      // 1" shows that it was sent.
      calls_.push_back("Notify " + a[0].toString().toStdString() + " | " +
                      a[3].toString().toStdString() + " | " + a[4].toString().toStdString() +
                      " | " + a[5].toStringList().join(",").toStdString() + " | urgency " +
                      std::to_string(hints.value("urgency").toInt()) + " " +
                      hints.value("desktop-entry").toString().toStdString());
      reply = message.createReply(QVariant::fromValue(nextId_++));
    } else if (message.member() == "CloseNotification" && a.size() == 1) {
      calls_.push_back("Close " + std::to_string(a[0].toUInt()));
    } else {
      // False makes Qt answer the caller with an error, and no line is recorded.
      return false;
    }
    // The line is recorded before the reply leaves, so a caller that has its id can count on
    // finding the line in calls().
    QDBusConnection(connection).send(reply);
    return true;
  }

  // The id is not checked against those handed out, which lets a test play another program's
  // notification.
  void invoke(uint id, const QString& key) {
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kService, "ActionInvoked");
    signal << id << key;
    bus_.send(signal);
  }

  // Returns a copy made under the lock, so a test can index it while another call is being
  // recorded.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  QDBusConnection bus_;
  QStringList capabilities_;
  bool ready_ = false;
  uint nextId_ = 41;
};

DesktopNotification request() {
  DesktopNotification n;
  n.summary = "Allow “Ann” to use this computer?";
  n.body = "It will see the screen.";
  n.actions = {{"allow", "Allow"}, {"deny", "Don’t Allow"}};
  n.desktopEntry = "com.orrindale.velmorin";
  return n;
}

TEST(DesktopNotifier, NotifiesHearsActionsAndClosesEvenBeforeTheServiceAnswered) {
  test::PrivateBus session(test::PrivateBus::Services::kNone);
  ASSERT_FALSE(session.address().empty()) << "no dbus-daemon";
  StandinNotifications service(session.address(), {"actions", "body"});
  ASSERT_TRUE(service.ready());
  BusConnection bus(session.address());
  DBusDesktopNotifier notifier(*bus);
  ASSERT_TRUE(waitForQt([&] { return !notifier.capabilities().empty(); }));
  EXPECT_EQ(notifier.capabilities(), (std::vector<std::string>{"actions", "body"}));

  std::vector<std::pair<std::uint32_t, std::string>> actions;
  notifier.onAction = [&](std::uint32_t id, const std::string& key) {
    actions.emplace_back(id, key);
  };
  const std::uint32_t first = notifier.notify(request());
  ASSERT_NE(first, 0u);
  ASSERT_TRUE(waitForQt([&] { return service.calls().size() == 1; }));
  EXPECT_EQ(service.calls()[0],
            "Notify Kestrova | Allow “Ann” to use this computer? | It will see the screen. | "
            "allow,Allow,deny,Don’t Allow | urgency 1 com.orrindale.velmorin");

  // The service's id 41 comes back as ours; another program's is not ours.
  QCoreApplication::processEvents();
  service.invoke(41, "allow");
  service.invoke(99, "allow");
  ASSERT_TRUE(waitForQt([&] { return !actions.empty(); }));
  // The wait ends at the first action; this extra pass gives the signal for 99 a chance to show up
  // before the exact comparison.
  QCoreApplication::processEvents();
  EXPECT_EQ(actions, (std::vector<std::pair<std::uint32_t, std::string>>{{first, "allow"}}));

  notifier.close(first);
  // Closed before the service said which id it gave: closed once it does.
  const std::uint32_t second = notifier.notify(request());
  notifier.close(second);
  // The four lines are Notify, Close 41, Notify, Close 42, hence the indexes 1 and 3.
  EXPECT_TRUE(waitForQt([&] { return service.calls().size() == 4; }));
  EXPECT_EQ(service.calls()[1], "Close 41");
  EXPECT_EQ(service.calls()[3], "Close 42");
}

TEST(DesktopNotifier, WithoutAServiceNothingIsShown) {
  test::PrivateBus session(test::PrivateBus::Services::kNone);
  ASSERT_FALSE(session.address().empty()) << "no dbus-daemon";
  BusConnection bus(session.address());
  DBusDesktopNotifier notifier(*bus);
  // The capability question fails, and from then on nothing is sent.
  waitForQt([&] { return notifier.notify(request()) == 0; });
  // The wait's own result is ignored; this call checks that 0, the id for nothing shown, is still
  // returned.
  EXPECT_EQ(notifier.notify(request()), 0u);
  EXPECT_TRUE(notifier.capabilities().empty());
}

}  // namespace
}  // namespace kestrova
