#include "server/phone_server.h"

#include "base/log.h"
#include "server/phone_gate.h"

namespace kestrova {

PhoneServer::PhoneServer(Dependencies deps) : deps_(std::move(deps)), refusalLog_(*deps_.clock) {}

std::optional<NetError> PhoneServer::start(const std::vector<std::string>& addresses,
                                           std::uint16_t port) {
  for (const auto& address : addresses) {
    if (auto error = listenOn(address, port, Through::Direct, nullptr)) return error;
  }
  return listenOn("127.0.0.1", deps_.relayPort, Through::Relay, nullptr);
}

std::optional<NetError> PhoneServer::startSecure(const std::string& address,
                                                 const std::string& host,
                                                 std::shared_ptr<const TlsIdentity> identity) {
  if (secureStarted_) return std::nullopt;
  if (auto error = listenOn(address, kSecurePort, Through::Tls, std::move(identity))) return error;
  secureStarted_ = true;
  if (setSecureBase) setSecureBase("https://" + host + ":" + std::to_string(kSecurePort));
  deps_.hub->nudgeInsecurePages();
  return std::nullopt;
}

std::optional<NetError> PhoneServer::listenOn(const std::string& address, std::uint16_t port,
                                              Through through,
                                              std::shared_ptr<const TlsIdentity> tls) {
  std::optional<NetError> error;
  auto listener = deps_.transport->listen({address, port, std::move(tls)}, error);
  if (!listener) return error ? error : NetError{"listener could not be created"};
  listener->start(
      [this, through](std::shared_ptr<Connection> connection) {
        accept(std::move(connection), through);
      },
      [](NetError failure) { logSystem("Kestrova listener failed: " + failure.description); });
  if (through == Through::Relay) relayPort_ = listener->port();
  listeners_.push_back(std::move(listener));
  return std::nullopt;
}

void PhoneServer::accept(std::shared_ptr<Connection> connection, Through through) {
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
  auto client = std::make_shared<WebClient>(std::move(connection), deps_.makeQueue(), *deps_.clock,
                                            deps_.handler, through != Through::Direct, relayed);
  if (relayed && deps_.relayedPeers) {
    client->setPhoneSource([peers = deps_.relayedPeers, port = peer.port] { return peers->find(port); });
  }
  client->keepUntilClosed(std::move(slot));
  deps_.hub->hold(client);
  client->start();
}

}  // namespace kestrova
