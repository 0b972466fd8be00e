#pragma once

#include <string>

namespace kestrova {

// The computer's user-visible name: PRETTY_HOSTNAME from /etc/machine-info,
// else the host name; empty when neither is known.
std::string computerName(const std::string& machineInfoPath = "/etc/machine-info");

}  // namespace kestrova
