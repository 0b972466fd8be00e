#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "server/transport.h"

namespace kestrova {

// Counts the open connections of each peer address, so that one greedy
// address cannot use up the program's descriptors and lock everyone else out.
// Any thread.
class PeerLimits {
 public:
  // Per address; 127.0.0.1 carries local tools and every relayed stream.
  static constexpr std::size_t kPerPeer = 64;
  static constexpr std::size_t kPerLocalHost = 256;

  PeerLimits();

  // A slot for one more connection from `peer`, released when the last copy
  // of the returned pointer goes; null when the peer has no room left.
  std::shared_ptr<void> admit(const Endpoint& peer);
  std::size_t open(const Endpoint& peer) const;

  static std::size_t limitFor(const Endpoint& peer);

 private:
  struct Counts {
    mutable std::mutex lock;
    std::unordered_map<std::string, std::size_t> open;
  };
  // Gives its place back when destroyed.
  struct Slot {
    Slot(std::shared_ptr<Counts> c, std::string k) : counts(std::move(c)), key(std::move(k)) {}
    ~Slot();
    std::shared_ptr<Counts> counts;
    std::string key;
  };
  static std::string keyOf(const Endpoint& peer);

  std::shared_ptr<Counts> counts_;
};

}  // namespace kestrova
