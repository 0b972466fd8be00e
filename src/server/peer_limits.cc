/*
 * Admitting a peer adds one to a count keyed by its address and hands back a slot whose destructor
 * takes it off again. The counts sit in a block that every slot co-owns, so a slot may outlive the
 * object that issued it.
 */
#include "server/peer_limits.h"

namespace kestrova {

PeerLimits::PeerLimits() : counts_(std::make_shared<Counts>()) {}

std::string PeerLimits::keyOf(const Endpoint& peer) {
  switch (peer.family) {
    case Endpoint::Family::IPv4:
      return std::string("4") + std::string(reinterpret_cast<const char*>(peer.bytes.data()), 4);
    case Endpoint::Family::IPv6:
      return std::string("6") + std::string(reinterpret_cast<const char*>(peer.bytes.data()), 16);
    case Endpoint::Family::Named:
      break;
  }
  return "n" + peer.name;
}

std::size_t PeerLimits::limitFor(const Endpoint& peer) {
  const auto& b = peer.bytes;
  bool localHost =
      peer.family == Endpoint::Family::IPv4 && b[0] == 127 && b[1] == 0 && b[2] == 0 && b[3] == 1;
  return localHost ? kPerLocalHost : kPerPeer;
}

std::shared_ptr<void> PeerLimits::admit(const Endpoint& peer) {
  std::string key = keyOf(peer);
  {
    std::lock_guard guard(counts_->lock);
    std::size_t& n = counts_->open[key];
    // A new key starts at 0, below either limit, so a refusal leaves no empty entry.
    if (n >= limitFor(peer)) return nullptr;
    ++n;
  }
  return std::make_shared<Slot>(counts_, std::move(key));
}

PeerLimits::Slot::~Slot() {
  std::lock_guard guard(counts->lock);
  auto it = counts->open.find(key);
  if (it != counts->open.end() && --it->second == 0) counts->open.erase(it);
}

std::size_t PeerLimits::open(const Endpoint& peer) const {
  std::lock_guard guard(counts_->lock);
  auto it = counts_->open.find(keyOf(peer));
  return it == counts_->open.end() ? 0 : it->second;
}

}  // namespace kestrova
