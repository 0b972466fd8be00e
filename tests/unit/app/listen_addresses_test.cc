/*
 * Checks how listen addresses and the advertised host are chosen from a list of interfaces. The
 * choice is a function of its arguments, so the tables need no real network. The interface name
 * and the address range both play a part.
 */
#include "app/listen_addresses.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(ListenAddresses, ChoiceFromInterfaceLists) {
  struct Case {
    const char* name;
    std::vector<InterfaceAddress> interfaces;
    std::optional<std::string> magicDNS;
    std::vector<std::string> addresses;
    std::string host;
  };
  const Case cases[] = {
      {"wifi only",
       {{"127.0.0.1", "lo"}, {"192.168.1.20", "wlp2s0"}},
       std::nullopt,
       {"192.168.1.20", "127.0.0.1"},
       "192.168.1.20"},
      {"tailscale and wired",
       {{"127.0.0.1", "lo"}, {"10.0.0.5", "eth0"}, {"100.101.102.103", "tailscale0"}},
       std::nullopt,
       {"100.101.102.103", "10.0.0.5"},
       "100.101.102.103"},
      {"tailscale with a MagicDNS name",
       {{"100.101.102.103", "tailscale0"}},
       std::string("box.tail1234.ts.net"),
       {"100.101.102.103"},
       "box.tail1234.ts.net"},
      {"neither",
       {{"127.0.0.1", "lo"}, {"192.168.5.5", "docker0"}, {"8.8.4.4", "eth0"}},
       std::nullopt,
       {"127.0.0.1"},
       "127.0.0.1"},
      {"first home address only, 172 with any second number",
       {{"172.99.0.4", "enp3s0"}, {"10.1.1.1", "eth1"}},
       std::nullopt,
       {"172.99.0.4", "127.0.0.1"},
       "172.99.0.4"},
      {"tailscale range edges",
       {{"100.63.1.1", "tun0"}, {"100.128.1.1", "tun1"}, {"100.64.0.1", "tun2"}},
       std::nullopt,
       {"100.64.0.1"},
       "100.64.0.1"},

      {"a home address equal to the tailscale one is not repeated",
       {{"100.100.1.1", "tailscale0"}, {"10.2.2.2", "wlan0"}},
       std::nullopt,
       {"100.100.1.1", "10.2.2.2"},
       "100.100.1.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ListenChoice choice = chooseListenAddresses(c.interfaces, c.magicDNS);
    // Compares order too, and the host is the first address unless a MagicDNS name is given.
    EXPECT_EQ(choice.addresses, c.addresses);
    EXPECT_EQ(choice.host, c.host);
  }
}

TEST(ListenAddresses, HomeNetworkInterfaceNames) {
  for (const char* name : {"en0", "enp3s0", "eth0", "wlan0", "wlp2s0"}) {
    EXPECT_TRUE(isHomeNetworkInterface(name)) << name;
  }
  // Loopback, bridges and tunnels can carry private addresses too, so the name has to rule them
  // out.
  for (const char* name : {"lo", "docker0", "tailscale0", "virbr0", "tun0"}) {
    EXPECT_FALSE(isHomeNetworkInterface(name)) << name;
  }
}

}  // namespace
}  // namespace kestrova
