#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/io_runtime.h"
#include "platform/linux/relay_socket_beast.h"
#include "reach/relay.h"
#include "tests/support/loopback_phones.h"

namespace kestrova::test {

// The program's relay client with the Beast socket on `io`, made as the
// phone stack makes it but with the loopback port the test chooses, for
// tests that play the other end themselves. Started on its main sequence;
// stopped when it goes. `io` and `transport` must outlive it.
class RelayClient {
 public:
  RelayClient(IoRuntime& io, Transport& transport, RelayIdentity identity, std::uint16_t localPort,
              RelaySocketOptions options = {})
      : main_(io.makeStrand()), queue_(io.makeStrand()) {
    Relay::Parts parts;
    parts.identity = std::move(identity);
    parts.localPort = localPort;
    parts.queue = queue_;
    parts.main = main_;
    parts.clock = &systemClock();
    parts.transport = &transport;
    parts.makeSocket = [&io, options] { return makeBeastRelaySocket(io.context(), options); };
    relay_ = std::make_shared<Relay>(std::move(parts));
    runOn(*main_, [this] { relay_->start(); });
  }
  ~RelayClient() {
    runOn(*main_, [this] { relay_->stop(); });
    runOn(*queue_, [] {});  // the stop posted there has run
  }
  RelayClient(const RelayClient&) = delete;
  RelayClient& operator=(const RelayClient&) = delete;

  bool connected() const { return relay_->connected(); }
  // Read on the relay's own queue.
  double backoff() {
    double wait = 0;
    runOn(*queue_, [&] { wait = relay_->backoff(); });
    return wait;
  }
  std::size_t streams() {
    std::size_t count = 0;
    runOn(*queue_, [&] { count = relay_->streamCount(); });
    return count;
  }

 private:
  std::shared_ptr<Sequence> main_;
  std::shared_ptr<Sequence> queue_;
  std::shared_ptr<Relay> relay_;
};

// The computer "home" with `key` at the relay `host` ("127.0.0.1:port").
inline RelayIdentity homeAt(const std::string& host, const std::string& key) {
  RelayIdentity identity;
  identity.id = "home";
  identity.key = key;
  identity.host = host;
  return identity;
}

}  // namespace kestrova::test
