#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/network_interfaces.h"

namespace kestrova {

struct ListenChoice {
  std::vector<std::string> addresses;
  std::string host;  // the host of the direct link
};

// An address in Tailscale's range, 100.64.0.0/10.
bool isTailscaleAddress(const std::string& address);

// True for interfaces that stand for the home network: wired (en*, eth*) and
// wireless (wl*).
bool isHomeNetworkInterface(const std::string& name);

// The addresses the phone port listens on, in order: the Tailscale address
// (100.64.0.0/10) first, then one home-network address (10.*, 192.168.*,
// 172.*) on a home-network interface, then 127.0.0.1 when there is no
// Tailscale address. The host is the MagicDNS name when known, else the
// Tailscale address, else the home-network address, else 127.0.0.1.
ListenChoice chooseListenAddresses(const std::vector<InterfaceAddress>& interfaces,
                                   const std::optional<std::string>& magicDNSName);

}  // namespace kestrova
