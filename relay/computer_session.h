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

#include "relay/graceful_close.h"
#include "relay/server_state.h"

namespace kestrova::relay::net {

// A computer's WebSocket after its registration was accepted.
template <class Stream>
class ComputerSession final : public ComputerLink, public std::enable_shared_from_this<ComputerSession<Stream>> {
 public:
  ComputerSession(Server& server, Stream stream, std::unique_ptr<Slot> slot,
                  std::shared_ptr<asio::ssl::context> tls, std::string address, std::string key, std::string id)
      : server_(server),
        ws_(std::move(stream)),
        silence_(server.io),
        slot_(std::move(slot)),
        tls_(std::move(tls)),
        address_(std::move(address)),
        key_(std::move(key)),
        id_(std::move(id)) {}
  ~ComputerSession() override { server_.limits.computerClosed(key_); }

  void accept(http::request<http::empty_body> request) {
    request_ = std::move(request);
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout timeout;
    timeout.handshake_timeout = std::chrono::seconds(10);
    // Silence is timed below: Beast's idle timeout counts our own writes too.
    timeout.idle_timeout = websocket::stream_base::none();
    timeout.keep_alive_pings = false;
    ws_.set_option(timeout);
    ws_.read_message_max(kMaxMessage);
    ws_.auto_fragment(false);
    auto self = this->shared_from_this();
    ws_.async_accept(request_, [self](error_code ec) {
      if (!ec) self->attached();
    });
  }

  void send(Bytes message) override { enqueue(std::move(message), false); }
  std::size_t queued() const override { return queuedBytes_; }
  void close() override {
    released_ = true;
    if (closing_) return;
    closing_ = true;
    server_.computerClosers.erase(this);
    auto self = this->shared_from_this();
    bool stopping = server_.stopping;
    ws_.async_close(websocket::close_code::going_away, [self, stopping](error_code) {
      if (stopping) self->server_.computerClosedForStop();
    });
  }

 private:
  void attached() {
    if (server_.stopping) {
      close();
      return;
    }
    ws_.control_callback([weak = this->weak_from_this()](websocket::frame_type, beast::string_view) {
      if (auto self = weak.lock()) self->heard();
    });
    heard();
    bool replaced = server_.hub.attach(id_, this);
    server_.computerClosers[this] = [weak = this->weak_from_this()] {
      if (auto self = weak.lock()) self->close();
    };
    say("computer " + id_ + (replaced ? " replaced from " : " connected from ") + address_);
    read();
  }

  // A computer that sends nothing, not even a ping, for a while is gone.
  void heard() {
    silence_.expires_after(kComputerSilence);
    silence_.async_wait([weak = this->weak_from_this()](error_code ec) {
      if (auto self = weak.lock(); self && !ec) beast::get_lowest_layer(self->ws_).close();
    });
  }

  void read() {
    auto self = this->shared_from_this();
    ws_.async_read(buffer_, [self](error_code ec, std::size_t) {
      if (ec) {
        self->silence_.cancel();
        self->gone();
        return;
      }
      self->heard();
      std::string_view message(static_cast<const char*>(self->buffer_.data().data()), self->buffer_.size());
      if (self->ws_.got_text()) {
        if (message == "ping") self->enqueue("pong", true);
      } else if (!self->released_) {
        self->server_.hub.fromComputer(self.get(), message);
      }
      self->buffer_.consume(self->buffer_.size());
      self->read();
    });
  }

  void gone() {
    if (released_) return;
    released_ = true;
    server_.computerClosers.erase(this);
    server_.hub.detach(this);
    say("computer " + id_ + " gone");
  }

  void enqueue(Bytes message, bool text) {
    if (closing_) return;
    queuedBytes_ += message.size();
    queue_.push_back({std::move(message), text});
    if (!writing_) writeNext();
  }

  void writeNext() {
    if (queue_.empty() || closing_) {
      writing_ = false;
      return;
    }
    writing_ = true;
    ws_.binary(!queue_.front().second);
    auto self = this->shared_from_this();
    ws_.async_write(asio::buffer(queue_.front().first), [self](error_code ec, std::size_t) {
      self->queuedBytes_ -= self->queue_.front().first.size();
      self->queue_.pop_front();
      if (ec) {
        self->writing_ = false;
        return;  // the read fails too and ends the computer
      }
      if (!self->released_) self->server_.hub.computerDrained(self.get());
      self->writeNext();
    });
  }

  Server& server_;
  websocket::stream<Stream> ws_;
  asio::steady_timer silence_;
  http::request<http::empty_body> request_;
  std::unique_ptr<Slot> slot_;
  std::shared_ptr<asio::ssl::context> tls_;
  std::string address_, key_, id_;
  beast::flat_buffer buffer_;
  std::deque<std::pair<Bytes, bool>> queue_;
  std::size_t queuedBytes_ = 0;
  bool writing_ = false;
  bool closing_ = false;
  bool released_ = false;  // the hub no longer knows it
};

}  // namespace kestrova::relay::net
