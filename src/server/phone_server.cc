#include "server/phone_server.h"

#include "base/log.h"
#include "server/phone_gate.h"

namespace kestrova {

PhoneServer::PhoneServer(Dependencies deps) : deps_(std::move(deps)) {}

std::optional<NetError> PhoneServer::start(const std::vector<std::string>& addresses,
                                           std::uint16_t port) {
  for (const auto& address : addresses) {
    if (auto error = listenOn(address, port, false, nullptr)) return error;
  }
  return listenOn("127.0.0.1", deps_.relayPort, true, nullptr);
}

std::optional<NetError> PhoneServer::startSecure(const std::string& address,
                                                 const std::string& host,
                                                 std::shared_ptr<const TlsIdentity> identity) {
  if (secureStarted_) return std::nullopt;
  if (auto error = listenOn(address, kSecurePort, true, std::move(identity))) return error;
  secureStarted_ = true;
  if (setSecureBase) setSecureBase("https://" + host + ":" + std::to_string(kSecurePort));
  deps_.hub->nudgeInsecurePages();
  return std::nullopt;
}

std::optional<NetError> PhoneServer::listenOn(const std::string& address, std::uint16_t port,
                                              bool secure,
                                              std::shared_ptr<const TlsIdentity> tls) {
  std::optional<NetError> error;
  auto listener = deps_.transport->listen({address, port, std::move(tls)}, error);
  if (!listener) return error ? error : NetError{"listener could not be created"};
  listener->start(
      [this, secure, address](std::shared_ptr<Connection> connection) {
        accept(std::move(connection), secure, address);
      },
      [](NetError failure) { logSystem("Kestrova listener failed: " + failure.description); });
  listeners_.push_back(std::move(listener));
  return std::nullopt;
}

void PhoneServer::accept(std::shared_ptr<Connection> connection, bool secure,
                         const std::string& address) {
  if (!PhoneGate::allows(*connection)) {
    PhoneGate::refuse(std::move(connection), deps_.makeQueue());
    return;
  }
  auto client = std::make_shared<WebClient>(std::move(connection), deps_.makeQueue(), *deps_.clock,
                                            deps_.handler, secure, address == "127.0.0.1");
  deps_.hub->hold(client);
  client->start();
}

}  // namespace kestrova
