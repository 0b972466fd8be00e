#pragma once

#include <boost/asio/io_context.hpp>
#include <functional>
#include <memory>
#include <string>

#include "reach/relay_socket.h"

namespace kestrova {

struct RelaySocketOptions {
  // PEM file of extra trusted certificates (tests); the system's store
  // otherwise.
  std::string caFile;
  // Maps a host name to the address to connect to (tests); DNS otherwise.
  std::function<std::string(const std::string& host)> resolveAs;
};

// The relay WebSocket with Beast: "ws://" in the clear (a relay on this
// machine), "wss://" over TLS 1.2 or later, verified against the trust
// store with SNI and the host name checked.
std::shared_ptr<RelaySocket> makeBeastRelaySocket(boost::asio::io_context& context,
                                                  RelaySocketOptions options = {});

}  // namespace kestrova
