#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/sequence.h"

namespace kestrova {

struct NetError {
  std::string description;
};

// A peer's address as the transport saw it.
struct Endpoint {
  enum class Family { IPv4, IPv6, Named };
  Family family = Family::IPv4;
  // Raw address bytes: the first 4 for IPv4, all 16 for IPv6.
  std::array<std::uint8_t, 16> bytes{};
  std::string name;  // only for Named
  std::uint16_t port = 0;

  static Endpoint ipv4(std::array<std::uint8_t, 4> a, std::uint16_t port);
  static Endpoint ipv6(std::array<std::uint8_t, 16> a, std::uint16_t port);
  // Parses numeric IPv4 or IPv6 text; anything else becomes a named host.
  static Endpoint parse(const std::string& host, std::uint16_t port);

  // "192.168.1.5:51234", "[fe80::1]:51234", "name:51234".
  std::string text() const;
};

enum class ConnectionState { Ready, Failed, Cancelled };

// The certificate chain and private key that a TLS listener presents.
struct TlsIdentity {
  std::string certificateChainPem;
  std::string privateKeyPem;
};

// One accepted TCP or TLS connection. It arrives unstarted; after `start`,
// every completion (state, receive, send) is delivered on the given queue.
// Sends may be issued from any thread: each is written whole, in call order,
// and completes once. `cancel` is idempotent and ends in Cancelled. A started
// connection keeps itself alive until it is cancelled, so handlers should
// hold their owners weakly.
class Connection {
 public:
  using StateHandler = std::function<void(ConnectionState, std::optional<NetError>)>;
  // `data` may be empty; `complete` means the peer ended the stream.
  using ReceiveHandler =
      std::function<void(Bytes data, bool complete, std::optional<NetError> error)>;
  using SendHandler = std::function<void(std::optional<NetError> error)>;

  virtual ~Connection() = default;

  virtual void start(std::shared_ptr<Sequence> queue, StateHandler onState) = 0;
  // One completion per call; the caller re-arms.
  virtual void receive(std::size_t minimum, std::size_t maximum, ReceiveHandler done) = 0;
  virtual void send(Bytes content, SendHandler done) = 0;
  // Ends the connection once the sends already issued are written, as
  // `cancel` does; for a peer whose last bytes must not be lost.
  virtual void finish() = 0;
  virtual void cancel() = 0;
  virtual bool isCancelled() const = 0;
  virtual Endpoint remote() const = 0;
  // This side's address and port, known once Ready (an empty endpoint
  // before): what the peer sees as `remote`.
  virtual Endpoint local() const = 0;
};

// Accepts connections on one address and port. Never stopped while the
// program runs; `cancel` exists for orderly shutdown in tests.
class Listener {
 public:
  using AcceptHandler = std::function<void(std::shared_ptr<Connection>)>;
  using FailureHandler = std::function<void(NetError)>;

  virtual ~Listener() = default;
  // Accept handlers run on the pool, possibly several at once.
  virtual void start(AcceptHandler onAccept, FailureHandler onFailure) = 0;
  virtual void cancel() = 0;
  virtual std::uint16_t port() const = 0;
  // A TLS listener's renewed certificate: connections accepted after this
  // returns present `identity`; open ones keep the one they began with.
  // Fails, keeping the old identity, when `identity` does not load or the
  // listener is plain TCP. Any thread.
  virtual std::optional<NetError> replaceIdentity(std::shared_ptr<const TlsIdentity> identity) = 0;
};

struct ListenOptions {
  std::string address;  // numeric IPv4 or IPv6 text
  std::uint16_t port = 0;
  // TLS 1.2 or later with this identity when set; plain TCP otherwise.
  std::shared_ptr<const TlsIdentity> tls;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Creates and binds a listener (TCP no-delay on, address reuse on). A
  // failure to bind is returned here, not later.
  virtual std::shared_ptr<Listener> listen(const ListenOptions& options,
                                           std::optional<NetError>& error) = 0;
  // An outgoing TCP connection (no-delay) to `host`:`port`, made when it is
  // started: Ready once connected, Failed when the name does not resolve or
  // nobody answers. Sends issued before then wait.
  virtual std::shared_ptr<Connection> connect(const std::string& host, std::uint16_t port) = 0;
};

}  // namespace kestrova
