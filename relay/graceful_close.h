#pragma once

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <array>
#include <deque>
#include <memory>
#include <string>

#include "relay/server_state.h"

namespace kestrova::relay::net {

// Reads and drops what the peer still sends until it closes, so that closing
// does not reset a connection whose answer is still on its way.
template <class Owner>
void drainUntilClosed(std::shared_ptr<Owner> owner, std::shared_ptr<std::array<char, 4096>> buffer) {
  owner->stream.async_read_some(asio::buffer(*buffer), [owner, buffer](error_code ec, std::size_t) {
    if (ec) {
      beast::get_lowest_layer(owner->stream).close();
      owner->timer.cancel();
      return;
    }
    drainUntilClosed(owner, buffer);
  });
}

// Ends a connection politely: TLS close_notify, or a half-close, then waits
// a few seconds for the peer to close before closing it outright.
template <class Owner, class Stream>
void closeGracefully(std::shared_ptr<Owner> owner, Stream& stream, asio::steady_timer& timer) {
  timer.expires_after(kCloseGrace);
  timer.async_wait([owner](error_code ec) {
    if (!ec) beast::get_lowest_layer(owner->stream).close();
  });
  if constexpr (kTls<Stream>) {
    stream.async_shutdown([owner](error_code) {
      beast::get_lowest_layer(owner->stream).close();
      owner->timer.cancel();
    });
  } else {
    error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    drainUntilClosed(std::move(owner), std::make_shared<std::array<char, 4096>>());
  }
}

}  // namespace kestrova::relay::net
