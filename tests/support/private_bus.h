#pragma once

#include <sys/types.h>

#include <string>

#include "tests/support/temp_folder.h"

namespace kestrova::test {

// A D-Bus daemon of the test's own, listening on a socket in a temporary
// folder, so tests running side by side share no bus and no name.
class PrivateBus {
 public:
  enum class Services {
    kStandard,  // the desktop's service folders: names such as org.a11y.Bus start on demand
    kNone,      // nothing starts on demand
  };
  explicit PrivateBus(Services services = Services::kNone);
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // Empty when the daemon could not be started.
  const std::string& address() const { return address_; }
  // Makes this bus the process's session or system bus
  // ("DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS"), as seen by Qt's
  // first connection to it and by the programs the test starts.
  void exportAs(const char* variable) const;

 private:
  TempFolder folder_;
  std::string address_;
  pid_t daemon_ = -1;
};

}  // namespace kestrova::test
