/*
 * Opens the listeners and turns each connection they accept into a running web client, a logged
 * refusal or an immediate close. Each listener passes on how it was reached and on which address,
 * and accepting uses that to mark the client as secure or relayed. TLS listeners are also kept by
 * address, which allows one per address and lets a certificate be replaced in place.
 */
#include "server/phone_server.h"

#include "base/log.h"
#include "server/phone_gate.h"

namespace kestrova {

// The refusal log is built from the clock in deps_, so deps_ must stay declared before it and the
// clock must be set.
PhoneServer::PhoneServer(Dependencies deps) : deps_(std::move(deps)), refusalLog_(*deps_.clock) {
  if (!deps_.secureBases) deps_.secureBases = std::make_shared<SecureBases>();
}

std::optional<NetError> PhoneServer::start(const std::vector<std::string>& addresses,
                                           std::uint16_t port) {
  std::optional<NetError> error;
  for (const auto& address : addresses) {
    if (!listenOn(address, port, Through::Direct, nullptr, error)) return error;
  }
  // The result is not needed here: a failure is left in error, which is returned next.
  listenOn("127.0.0.1", deps_.relayPort, Through::Relay, nullptr, error);
  return error;
}

std::optional<NetError> PhoneServer::startSecure(const std::string& address,
                                                 const std::string& host,
                                                 std::shared_ptr<const TlsIdentity> identity,
                                                 bool redirect) {
  // An address is recorded below once its listener runs, so a failed start can be tried again.
  if (secureStarted(address)) return std::nullopt;
  std::optional<NetError> error;
  auto listener = listenOn(address, kSecurePort, Through::Tls, std::move(identity), error);
  if (!listener) return error;
  secureListeners_[address] = std::move(listener);
  // An address literal in a URL needs brackets when it is IPv6.
  const std::string name = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  // The link is published after the listener is up, and open pages are nudged last, when the base
  // they should move to is already set.
  deps_.secureBases->set(address, "https://" + name + ":" + std::to_string(kSecurePort), redirect);
  if (redirect) deps_.hub->nudgeInsecurePages(address);
  return std::nullopt;
}

std::optional<NetError> PhoneServer::replaceSecureIdentity(
    const std::string& address, std::shared_ptr<const TlsIdentity> identity) {
  // The listener stays in place, so its port and the published link do not change.
  auto found = secureListeners_.find(address);
  if (found == secureListeners_.end()) return NetError{"no secure listener on " + address};
  return found->second->replaceIdentity(std::move(identity));
}

// A null result always comes with error filled in, by the transport or by the fallback text, so
// callers can return it as it is.
std::shared_ptr<Listener> PhoneServer::listenOn(const std::string& address, std::uint16_t port,
                                                Through through,
                                                std::shared_ptr<const TlsIdentity> tls,
                                                std::optional<NetError>& error) {
  auto listener = deps_.transport->listen({address, port, std::move(tls)}, error);
  if (!listener) {
    if (!error) error = NetError{"listener could not be created"};
    return nullptr;
  }
  // The callback holds this server by plain pointer, so the server must outlive any accept; the
  // address is copied because the parameter is a reference.
  listener->start(
      [this, through, address](std::shared_ptr<Connection> connection) {
        accept(std::move(connection), through, address);
      },
      [](NetError failure) { logSystem("Kestrova listener failed: " + failure.description); });
  // Asked of the listener rather than taken from the argument, since a requested port of 0 means
  // the system picks one.
  if (through == Through::Relay) relayPort_ = listener->port();
  listeners_.push_back(listener);
  return listener;
}

// The slot is taken before the gate, so refused connections count against their peer too while
// they are being answered.
void PhoneServer::accept(std::shared_ptr<Connection> connection, Through through,
                         const std::string& address) {
  // Copied now because the connection is moved away below, while the peer's port is still needed.
  const Endpoint peer = connection->remote();
  auto slot = limits_.admit(peer);
  if (!slot) {
    // Never started: the socket closes when the last reference goes.
    connection->cancel();
    return;
  }
  if (!PhoneGate::allows(*connection)) {
    PhoneGate::refuse(std::move(connection), deps_.makeQueue(), std::move(slot), &refusalLog_);
    return;
  }
  // The relay's listener is the only way relayed streams arrive; a viewer on
  // 127.0.0.1 at the phone port is someone at this computer.
  const bool relayed = through == Through::Relay;
  // Relayed streams count as secure, like TLS ones; a direct connection does not.
  auto client =
      std::make_shared<WebClient>(std::move(connection), deps_.makeQueue(), *deps_.clock,
                                  deps_.handler, through != Through::Direct, relayed, address);
  client->setRequestTime(deps_.requestTime);
  if (relayed && deps_.relayedPeers) {
    // The phone is looked up by the stream's source port when asked for, not now.
    client->setPhoneSource([peers = deps_.relayedPeers, port = peer.port] { return peers->find(port); });
  }
  client->keepUntilClosed(std::move(slot));
  // The hub takes the client before it starts, as the local pointer goes when this returns.
  deps_.hub->hold(client);
  client->start();
}

}  // namespace kestrova
