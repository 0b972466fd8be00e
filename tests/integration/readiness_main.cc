// Qt's D-Bus needs an application object, and the buses must be the test's
// own before anything connects: the process's system and session bus
// connections are made once and kept.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "tests/integration/readiness_buses.h"

namespace kestrova::test {
namespace {

ReadinessBuses buses;

class BusEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
#if defined(__SANITIZE_THREAD__)
    // Qt and libdbus are not built with the sanitizer: every message they
    // hand between Qt's D-Bus thread and the main thread reads as a race.
    // Readiness's own logic runs under it in the unit tests.
    GTEST_SKIP() << "QtDBus is not built with the thread sanitizer";
#endif
    buses.system = std::make_unique<PrivateBus>();
    buses.system->exportAs("DBUS_SYSTEM_BUS_ADDRESS");
    buses.session = std::make_unique<PrivateBus>();
    buses.session->exportAs("DBUS_SESSION_BUS_ADDRESS");
    if (!buses.system->address().empty()) {
      buses.logind = std::make_unique<StandinLogind>(buses.system->address());
    }
  }
  void TearDown() override {
    buses.logind.reset();
    buses.session.reset();
    buses.system.reset();
  }
};

}  // namespace

ReadinessBuses& readinessBuses() { return buses; }

}  // namespace kestrova::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  ::testing::AddGlobalTestEnvironment(new kestrova::test::BusEnvironment);
  return RUN_ALL_TESTS();
}
