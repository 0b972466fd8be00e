/*
 * Turns the getifaddrs list into pairs of address text and interface name; a failed call gives an
 * empty result, just as a machine without IPv4 does.
 */
#include "platform/linux/interfaces_linux.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

namespace kestrova {

std::vector<InterfaceAddress> enumerateIPv4Interfaces() {
  std::vector<InterfaceAddress> result;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return result;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    // An interface without an address has a null ifa_addr, so that is tested before the family.
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET || !it->ifa_name) continue;
    char text[INET_ADDRSTRLEN] = {};
    auto* sin = reinterpret_cast<sockaddr_in*>(it->ifa_addr);
    if (!inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) continue;
    result.push_back({text, it->ifa_name});
  }
  freeifaddrs(list);
  return result;
}

}  // namespace kestrova
