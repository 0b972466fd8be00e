#pragma once

#include <memory>

#include "base/log_limiter.h"
#include "base/sequence.h"
#include "server/transport.h"

namespace kestrova {

// Keeps out peers that are not on a loopback, private, link-local or
// Tailscale network. Whether a device may see the screen is decided later,
// per request, by its key.
namespace PhoneGate {

bool allowsPeer(const Endpoint& peer);
bool allows(const Connection& connection);

// Answers the 403 refusal in one write, then reads and discards the peer's
// request head (at most 16 KB or 2 s) so that the close is orderly, and
// cancels the connection. `queue` is a utility sequence; `slot` (the peer's
// admission, may be null) is kept as long as the connection. The refusal is
// logged, through `limiter` when given (a peer could flood the log).
void refuse(std::shared_ptr<Connection> connection, std::shared_ptr<Sequence> queue,
            std::shared_ptr<void> slot = nullptr, LogLimiter* limiter = nullptr);

// The exact bytes of the refusal.
const Bytes& refusal();

}  // namespace PhoneGate
}  // namespace kestrova
