#pragma once

#include <boost/asio/io_context.hpp>

#include "server/transport.h"

namespace kestrova {

// TCP and TLS listeners, their connections and outgoing TCP connections on the program's io_context. Each
// connection works on a strand of its own and hands every completion to the
// queue it was started on.
class AsioTransport final : public Transport {
 public:
  explicit AsioTransport(boost::asio::io_context& context) : context_(context) {}

  std::shared_ptr<Listener> listen(const ListenOptions& options,
                                   std::optional<NetError>& error) override;
  std::shared_ptr<Connection> connect(const std::string& host, std::uint16_t port) override;

 private:
  boost::asio::io_context& context_;
};

}  // namespace kestrova
