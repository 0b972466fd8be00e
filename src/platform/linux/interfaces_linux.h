#pragma once

#include <vector>

#include "base/network_interfaces.h"

namespace kestrova {

// The IPv4 addresses of the network interfaces, in the kernel's order.
std::vector<InterfaceAddress> enumerateIPv4Interfaces();

}  // namespace kestrova
