#pragma once

#include <cstdint>
#include <functional>
#include <map>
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
#include "server/secure_bases.h"
#include "server/transport.h"
#include "server/web_client.h"

namespace kestrova {

// The phone port on every chosen address.
inline constexpr std::uint16_t kPhonePort = 9248;
// HTTPS on the Tailscale address once a certificate exists, and on the home
// address with the user's own certificate.
inline constexpr std::uint16_t kSecurePort = 9249;
// Relayed phone streams arrive here, on 127.0.0.1 only.
inline constexpr std::uint16_t kRelayLocalPort = 9250;

// Owns the listeners through which phones reach the computer and runs the
// accept path: gate, then a WebClient held by the hub, then started.
// `start`, `startSecure` and `replaceSecureIdentity` run on the main sequence;
// accepts run on the pool.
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
    // Where the secure links are kept for the routes and the hub; made here
    // when unset.
    std::shared_ptr<SecureBases> secureBases;
    // How long a new connection has for its request, TLS handshake included.
    Duration requestTime = WebClient::kRequestTime;
  };

  explicit PhoneServer(Dependencies deps);

  // Listens on every address at `port`, then on 127.0.0.1 at the relay port.
  // The first failure stops there and is returned; listeners already started
  // keep running.
  std::optional<NetError> start(const std::vector<std::string>& addresses, std::uint16_t port);
  // Starts a TLS listener on `address` at the secure port, one per address:
  // a second call for an address that has one does nothing. On success the
  // secure base of that address alone becomes https://host:9249; with
  // `redirect`, plain pages opened on that address are sent there, and those
  // already open are told to move. Connections on other addresses never are.
  std::optional<NetError> startSecure(const std::string& address, const std::string& host,
                                      std::shared_ptr<const TlsIdentity> identity,
                                      bool redirect = true);
  // A renewed certificate for the TLS listener on `address`: connections it
  // accepts from now on present `identity`, open ones keep theirs. Fails,
  // keeping the old one, when no TLS listener runs there or `identity` does
  // not load.
  std::optional<NetError> replaceSecureIdentity(const std::string& address,
                                                std::shared_ptr<const TlsIdentity> identity);

  const std::vector<std::shared_ptr<Listener>>& listeners() const { return listeners_; }
  const PeerLimits& limits() const { return limits_; }
  // Whether any TLS listener runs, or one on `address`.
  bool secureStarted() const { return !secureListeners_.empty(); }
  bool secureStarted(const std::string& address) const {
    return secureListeners_.count(address) != 0;
  }
  // The secure links per address, for the routes and the hub.
  const std::shared_ptr<SecureBases>& secureBases() const { return deps_.secureBases; }
  // The port relayed streams arrive at, once listening; 0 before.
  std::uint16_t relayPort() const { return relayPort_; }

 private:
  // Which listener a connection came through: that alone says whether it is
  // relayed and whether it is secure.
  enum class Through { Direct, Tls, Relay };

  std::shared_ptr<Listener> listenOn(const std::string& address, std::uint16_t port,
                                     Through through, std::shared_ptr<const TlsIdentity> tls,
                                     std::optional<NetError>& error);
  void accept(std::shared_ptr<Connection> connection, Through through, const std::string& address);

  Dependencies deps_;
  PeerLimits limits_;
  LogLimiter refusalLog_;
  std::vector<std::shared_ptr<Listener>> listeners_;
  std::map<std::string, std::shared_ptr<Listener>> secureListeners_;  // by address
  std::uint16_t relayPort_ = 0;
};

}  // namespace kestrova
