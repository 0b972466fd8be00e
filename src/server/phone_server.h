#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/log_limiter.h"
#include "base/sequence.h"
#include "server/hub.h"
#include "server/peer_limits.h"
#include "server/relayed_peers.h"
#include "server/transport.h"
#include "server/web_client.h"

namespace kestrova {

// The phone port on every chosen address.
inline constexpr std::uint16_t kPhonePort = 9248;
// HTTPS on the Tailscale address once a certificate exists.
inline constexpr std::uint16_t kSecurePort = 9249;
// Relayed phone streams arrive here, on 127.0.0.1 only.
inline constexpr std::uint16_t kRelayLocalPort = 9250;

// Owns the listeners through which phones reach the computer and runs the
// accept path: gate, then a WebClient held by the hub, then started.
// `start` and `startSecure` run on the main sequence; accepts run on the pool.
class PhoneServer {
 public:
  struct Dependencies {
    Transport* transport = nullptr;
    std::shared_ptr<Hub> hub;
    std::shared_ptr<WebClientHandler> handler;
    // Makes the serial queue of one new connection (and of refusals).
    std::function<std::shared_ptr<Sequence>()> makeQueue;
    const Clock* clock = nullptr;
    // Where relayed streams arrive; tests pass 0 for any free port.
    std::uint16_t relayPort = kRelayLocalPort;
    // The phones behind relayed streams, as the relay client records them.
    std::shared_ptr<const RelayedPeers> relayedPeers;
  };

  explicit PhoneServer(Dependencies deps);

  // Listens on every address at `port`, then on 127.0.0.1 at the relay port.
  // The first failure stops there and is returned; listeners already started
  // keep running.
  std::optional<NetError> start(const std::vector<std::string>& addresses, std::uint16_t port);
  // Starts the one TLS listener on `address` at the secure port; does nothing
  // once it runs. On success the secure base becomes https://host:9249 and
  // pages opened over plain HTTP are told to move.
  std::optional<NetError> startSecure(const std::string& address, const std::string& host,
                                      std::shared_ptr<const TlsIdentity> identity);

  const std::vector<std::shared_ptr<Listener>>& listeners() const { return listeners_; }
  const PeerLimits& limits() const { return limits_; }
  bool secureStarted() const { return secureStarted_; }
  // The port relayed streams arrive at, once listening; 0 before.
  std::uint16_t relayPort() const { return relayPort_; }

  // Set by the app shell: records the secure base URL for the routes.
  std::function<void(const std::string& base)> setSecureBase;

 private:
  // Which listener a connection came through: that alone says whether it is
  // relayed and whether it is secure.
  enum class Through { Direct, Tls, Relay };

  std::optional<NetError> listenOn(const std::string& address, std::uint16_t port, Through through,
                                   std::shared_ptr<const TlsIdentity> tls);
  void accept(std::shared_ptr<Connection> connection, Through through);

  Dependencies deps_;
  PeerLimits limits_;
  LogLimiter refusalLog_;
  std::vector<std::shared_ptr<Listener>> listeners_;
  bool secureStarted_ = false;
  std::uint16_t relayPort_ = 0;
};

}  // namespace kestrova
