/*
 * Launches a D-Bus daemon with a configuration written for it and waits until it reports its
 * address. The daemon prints that address to a pipe it receives as descriptor 3, and address_ is
 * set only after a whole line has arrived. The destructor stops the daemon before folder_, which
 * holds its socket, is destroyed.
 */
#include "tests/support/private_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "tests/support/private_desktop.h"

namespace kestrova::test {

PrivateBus::PrivateBus(Services services) {
  const std::string config = folder_.path() + "/bus.conf";
  const std::string socket = folder_.path() + "/bus";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // daemon reads it.
  std::ofstream(config)
      << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>session</type>\n"
         "  <listen>unix:path="
      << socket << "</listen>\n"
      << "  <auth>EXTERNAL</auth>\n"
      << (services == Services::kStandard ? "  <standard_session_servicedirs/>\n" : "")
      << "  <policy context=\"default\">\n"
         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n"
         "    <allow own=\"*\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return;
  daemon_ = spawnProcess({"/usr/bin/dbus-daemon", "--nofork", "--nosyslog",
                          "--config-file=" + config, "--print-address=3"},
                         "", ready[1]);
  // With this copy left open, a daemon that exits early would cause a full timeout instead of end
  // of file.
  close(ready[1]);
  // The daemon prints its address once it listens.
  std::string printed;
  pollfd p{ready[0], POLLIN, 0};
  char buffer[512];
  // The 10 s limit applies to each wait, not to the loop as a whole.
  while (daemon_ > 0 && printed.find('\n') == std::string::npos && poll(&p, 1, 10'000) == 1) {
    ssize_t n = read(ready[0], buffer, sizeof buffer);
    if (n <= 0) break;
    printed.append(buffer, static_cast<std::size_t>(n));
  }
  close(ready[0]);
  if (printed.find('\n') == std::string::npos) {
    terminateProcess(daemon_);
    return;
  }
  address_ = printed.substr(0, printed.find('\n'));
}

void PrivateBus::exportAs(const char* variable) const { setenv(variable, address_.c_str(), 1); }

PrivateBus::~PrivateBus() { terminateProcess(daemon_); }

}  // namespace kestrova::test
