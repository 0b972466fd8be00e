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

#include "relay/answers.h"
#include "relay/computer_session.h"
#include "relay/graceful_close.h"
#include "relay/phone_session.h"
#include "relay/relay_head.h"
#include "relay/server_state.h"

namespace kestrova::relay::net {

// A new connection until its head is read and routed.
template <class Stream>
class Incoming final : public std::enable_shared_from_this<Incoming<Stream>> {
 public:
  Incoming(Server& server, Stream stream, std::shared_ptr<asio::ssl::context> tls, asio::ip::address address)
      : stream(std::move(stream)),
        timer(server.io),
        server_(server),
        slot_(std::make_unique<Slot>(server)),
        tls_(std::move(tls)),
        address_(address) {}

  void start() {
    std::weak_ptr<Incoming> weak = this->weak_from_this();
    timer.expires_after(server_.options.headTimeout);
    timer.async_wait([weak](error_code ec) {
      if (auto self = weak.lock(); self && !ec) beast::get_lowest_layer(self->stream).close();
    });
    auto self = this->shared_from_this();
    if constexpr (kTls<Stream>) {
      stream.async_handshake(asio::ssl::stream_base::server, [self](error_code ec) {
        if (!ec) self->read();
      });
    } else {
      read();
    }
  }

  Stream stream;
  asio::steady_timer timer;

 private:
  void read() {
    std::size_t old = buffer_.size();
    buffer_.resize(old + 16384);
    auto self = this->shared_from_this();
    stream.async_read_some(asio::buffer(buffer_.data() + old, 16384), [self, old](error_code ec, std::size_t n) {
      self->buffer_.resize(old + n);
      if (ec) return;
      HeadScan scan = scanHead(self->buffer_, self->searchFrom_);
      if (scan.status == HeadScan::Status::NeedMore) {
        self->searchFrom_ = scan.searchFrom;
        self->read();
        return;
      }
      self->timer.cancel();
      if (scan.status == HeadScan::Status::TooLarge) {
        self->reply(answer(Answer::HeadTooLarge));
        return;
      }
      self->route(scan.headSize);
    });
  }

  void reply(Bytes response) {
    timer.cancel();
    auto text = std::make_shared<Bytes>(std::move(response));
    auto self = this->shared_from_this();
    asio::async_write(stream, asio::buffer(*text), [self, text](error_code ec, std::size_t) {
      if (ec) {
        beast::get_lowest_layer(self->stream).close();
        return;
      }
      closeGracefully(self, self->stream, self->timer);
    });
  }

  void route(std::size_t headSize) {
    std::string_view head = std::string_view(buffer_).substr(0, headSize);
    Request request = parseRequest(head);
    switch (request.route) {
      case Request::Route::BadRequest: return reply(answer(Answer::BadRequest));
      case Request::Route::NotFound: return reply(answer(Answer::NotFound));
      case Request::Route::LengthRequired: return reply(answer(Answer::LengthRequired));
      case Request::Route::Health: return reply(answer(Answer::Ok));
      case Request::Route::Redirect: return reply(redirect(request.location));
      case Request::Route::Computer: return computer(request, head);
      case Request::Route::Phone: return phone(request, std::string_view(buffer_).substr(headSize));
    }
  }

  void computer(const Request& request, std::string_view head) {
    if (!request.upgrade) return reply(answer(Answer::UpgradeRequired));
    server_.refreshFiles();
    std::string key = addressKey(address_);
    std::string address = addressText(address_);
    if (!server_.limits.admitComputer(key)) {
      server_.limitHit(key, "open computers");
      return reply(answer(Answer::TooMany));
    }
    Registry::Result result = server_.registry.registerComputer(request.query, key);
    if (result.outcome != Registry::Outcome::Accepted) {
      server_.limits.computerClosed(key);
      std::string who = result.id.empty() ? "" : " " + result.id;
      switch (result.outcome) {
        case Registry::Outcome::TooMany:
          server_.limitHit(key, "failed registrations");
          return reply(answer(Answer::TooMany));
        case Registry::Outcome::NotAllowed:
          say("computer" + who + " refused from " + address + ": not allowed");
          return reply(answer(Answer::NotAllowed));
        case Registry::Outcome::WrongKey:
          say("computer" + who + " refused from " + address + ": wrong key");
          return reply(answer(Answer::WrongKey));
        default:
          say("computer refused from " + address + ": malformed registration");
          return reply(answer(Answer::BadRequest));
      }
    }
    server_.refreshFiles();  // our own write of the pins
    http::request_parser<http::empty_body> parser;
    parser.eager(true);
    parser.header_limit(kMaxHeadBytes);
    error_code ec;
    parser.put(asio::buffer(head.data(), head.size()), ec);
    if (ec || !parser.is_header_done()) {
      server_.limits.computerClosed(key);
      return reply(answer(Answer::BadRequest));
    }
    auto session = std::make_shared<ComputerSession<Stream>>(server_, std::move(stream), std::move(slot_),
                                                             tls_, address, key, result.id);
    session->accept(parser.release());
  }

  void phone(const Request& request, std::string_view rest) {
    server_.refreshFiles();
    if (!server_.registry.known(request.id)) return reply(answer(Answer::NotFound));
    if (!server_.hub.connected(request.id)) return reply(answer(Answer::NotConnected));
    std::string key = addressKey(address_);
    if (!server_.limits.admitPhone(key)) {
      server_.limitHit(key, "phone connections");
      return reply(answer(Answer::TooMany));
    }
    auto session = std::make_shared<PhoneSession<Stream>>(server_, std::move(stream), std::move(slot_), tls_, key);
    session->open(request, addressText(address_), rest);
  }

  Server& server_;
  std::unique_ptr<Slot> slot_;
  std::shared_ptr<asio::ssl::context> tls_;
  asio::ip::address address_;
  std::string buffer_;
  std::size_t searchFrom_ = 0;
};

}  // namespace kestrova::relay::net
