#include "server/phone_gate.h"

#include <chrono>
#include <string>

#include "base/log.h"
#include "server/http_response.h"

namespace kestrova::PhoneGate {

bool allowsPeer(const Endpoint& peer) {
  const auto& b = peer.bytes;
  switch (peer.family) {
    case Endpoint::Family::Named:
      return false;
    case Endpoint::Family::IPv4:
      if (b[0] == 127 || b[0] == 10) return true;
      if (b[0] == 192 && b[1] == 168) return true;
      if (b[0] == 172 && (b[1] & 0xF0) == 0x10) return true;
      if (b[0] == 100 && b[1] >= 64 && b[1] <= 127) return true;
      return false;
    case Endpoint::Family::IPv6: {
      bool loopback = b[15] == 1;
      for (int i = 0; i < 15 && loopback; ++i) loopback = b[i] == 0;
      if (loopback) return true;
      if (b[0] == 0xFE && b[1] >= 0x80 && b[1] <= 0xBF) return true;
      // IPv4 addresses written as IPv6 (::ffff:a.b.c.d) fall through here.
      return (b[0] & 0xFE) == 0xFC;
    }
  }
  return false;
}

bool allows(const Connection& connection) { return allowsPeer(connection.remote()); }

const Bytes& refusal() {
  static const Bytes bytes = HttpResponse::answer(
      "403 Forbidden", "Kestrova does not open from this network.", "text/plain; charset=utf-8");
  return bytes;
}

namespace {

constexpr std::size_t kDrainLimit = 16 * 1024;
constexpr auto kDrainTime = std::chrono::seconds(2);

// Reads what the peer sent until its request head ends, it closes, or the
// limits pass. Closing with its request still unread would make the kernel
// answer with a reset, and the peer could lose the refusal it was sent.
void drain(std::shared_ptr<Connection> connection, std::shared_ptr<std::string> seen) {
  std::weak_ptr<Connection> weak = connection;
  connection->receive(1, 4096,
                      [weak, seen](Bytes data, bool complete, std::optional<NetError> error) {
                        auto held = weak.lock();
                        if (!held || held->isCancelled()) return;
                        seen->append(data);
                        if (complete || error || seen->size() >= kDrainLimit ||
                            seen->find("\r\n\r\n") != std::string::npos) {
                          held->cancel();
                          return;
                        }
                        drain(held, seen);
                      });
}

}  // namespace

void refuse(std::shared_ptr<Connection> connection, std::shared_ptr<Sequence> queue,
            std::shared_ptr<void> slot, LogLimiter* limiter) {
  const Endpoint peer = connection->remote();
  std::string line = "Kestrova refused " + peer.text();
  if (limiter) {
    std::string address = peer.text();
    address.erase(address.rfind(':'));  // one kind per address, whatever the port
    if (auto admitted = limiter->admit(address, line)) logSystem(*admitted);
  } else {
    logSystem(line);
  }
  std::weak_ptr<Connection> weak = connection;
  // The handler, and with it the peer's slot, lives as long as the connection.
  connection->start(queue, [weak, queue, slot](ConnectionState state, std::optional<NetError>) {
    auto held = weak.lock();
    if (!held) return;
    if (state == ConnectionState::Ready) {
      held->send(refusal(), [held, queue](std::optional<NetError> error) {
        if (error) {
          held->cancel();
          return;
        }
        drain(held, std::make_shared<std::string>());
        // A connection holds itself until cancelled, so the timer holds it weakly.
        std::weak_ptr<Connection> late = held;
        queue->postDelayed(kDrainTime, [late] {
          if (auto c = late.lock()) c->cancel();
        });
      });
    } else if (state == ConnectionState::Failed) {
      held->cancel();
    }
  });
}

}  // namespace kestrova::PhoneGate
