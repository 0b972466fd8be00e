#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "server/transport.h"

namespace kestrova {

// The phones behind relayed streams. Every relayed stream is a connection
// from 127.0.0.1 to the relay's loopback listener; the relay client records
// here, under the port it connects from, the address the relay saw the phone
// at, so that rules kept per address (wrong codes, open requests) count each
// relayed phone by its own address rather than all of them as one. Any thread.
class RelayedPeers {
 public:
  void add(std::uint16_t localPort, const Endpoint& phone);
  void remove(std::uint16_t localPort);
  std::optional<Endpoint> find(std::uint16_t localPort) const;

 private:
  mutable std::mutex lock_;
  std::unordered_map<std::uint16_t, Endpoint> phones_;
};

}  // namespace kestrova
