#pragma once

#include <string>

namespace kestrova {

// One IPv4 address of a network interface, in the system's order.
struct InterfaceAddress {
  std::string address;  // numeric text, "192.168.1.20"
  std::string interface;
};

}  // namespace kestrova
