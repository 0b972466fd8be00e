#include "server/relayed_peers.h"

namespace kestrova {

void RelayedPeers::add(std::uint16_t localPort, const Endpoint& phone) {
  std::lock_guard<std::mutex> guard(lock_);
  phones_[localPort] = phone;
}

void RelayedPeers::remove(std::uint16_t localPort) {
  std::lock_guard<std::mutex> guard(lock_);
  phones_.erase(localPort);
}

std::optional<Endpoint> RelayedPeers::find(std::uint16_t localPort) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = phones_.find(localPort);
  if (found == phones_.end()) return std::nullopt;
  return found->second;
}

}  // namespace kestrova
