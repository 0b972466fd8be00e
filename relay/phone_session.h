/*
 * Pipes one phone's connection, plain or TLS, to and from the hub. After `open` gives the hub the
 * request head, bytes read go up through `hub.fromPhone`, and bytes for the phone come down
 * through `write`, which queues them and sends one buffer at a time. Two ways lead to the end:
 * `finish` lets the queue drain and then closes gracefully, while `cut` and stream errors drop the
 * connection through `closeNow`. The flags at the bottom decide which step may run next; they need
 * no lock because all handlers run on the server's one thread.
 */
#pragma once

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <string>
#include <type_traits>

#include "relay/answers.h"
#include "relay/graceful_close.h"
#include "relay/relay_head.h"
#include "relay/server_state.h"

namespace kestrova::relay::net {

// A phone's connection, piped as one stream once its head was read.
template <class Stream>
class PhoneSession final : public PhoneLink, public std::enable_shared_from_this<PhoneSession<Stream>> {
 public:
  PhoneSession(Server& server, Stream stream, std::unique_ptr<Slot> slot,
               std::shared_ptr<asio::ssl::context> tls, std::string key)
      : stream(std::move(stream)),
        timer(server.io),
        server_(server),
        slot_(std::move(slot)),
        tls_(std::move(tls)),
        key_(std::move(key)) {}
  // Only `open` sets `admitted_`, so a session that did nothing but `refuse` gives no count back.
  ~PhoneSession() override {
    if (admitted_) server_.limits.phoneClosed(key_);
  }

  // Answers with the relay's own response and closes.
  void refuse(Bytes response) {
    // Set before the write, so that a failing write does not report `phoneGone` to a hub that does
    // not hold this session.
    released_ = true;
    write(std::move(response));
    finish();
  }

  void open(const Request& request, const std::string& address, std::string_view rest) {
    admitted_ = true;
    // The hub gets a bare `this`, so the session owns itself until `maybeShutdown` or `closeNow`
    // breaks the cycle. The caller must hold its own reference through this call, as a refusal
    // drops this one before `refuse` runs.
    keepAlive_ = this->shared_from_this();
    Hub::Open opened =
        server_.hub.open(request.id, this, address, request.head, request.bodyLength, request.upgrade);
    if (opened != Hub::Open::Opened) {
      keepAlive_.reset();
      refuse(answer(opened == Hub::Open::NotConnected ? Answer::NotConnected : Answer::TooManyStreams));
      return;
    }
    // Bytes that arrived behind the head go up only after the hub took the head, which keeps the
    // stream in order.
    if (!rest.empty()) server_.hub.fromPhone(this, rest);
  }

  void write(Bytes bytes) override {
    if (closed_ || shuttingDown_) return;
    queuedBytes_ += bytes.size();
    // `async_write` reads straight from the front element. Adding to the end of a deque leaves
    // that element in place, where a vector might move it.
    queue_.push_back(std::move(bytes));
    if (!writing_) writeNext();
  }
  std::size_t queued() const override { return queuedBytes_; }
  void finish() override {
    released_ = true;
    finishing_ = true;
    reading_ = false;
    auto self = this->shared_from_this();
    // Posted, so that the close does not run inside the caller's own call.
    asio::post(server_.io, [self] { self->maybeShutdown(); });
  }
  void cut() override {
    released_ = true;
    auto self = this->shared_from_this();
    asio::post(server_.io, [self] { self->closeNow(); });
  }
  void setReading(bool on) override {
    // Turning reading off does not cancel a read under way: its bytes still reach the hub, and
    // `readDone` then starts no other.
    reading_ = on;
    startRead();
  }

  Stream stream;
  asio::steady_timer timer;

 private:
  void startRead() {
    // One read at a time, since they all share `buffer_`.
    if (!reading_ || readPending_ || released_ || closed_) return;
    readPending_ = true;
    if constexpr (std::is_same_v<Stream, PlainStream>) {
      // An idle phone holds no read buffer: wait until bytes arrive, then
      // size the buffer by what has come. Hundreds of phones sit idle.
      auto self = this->shared_from_this();
      beast::get_lowest_layer(stream).socket().async_wait(
          asio::ip::tcp::socket::wait_read, [self](error_code ec) {
            if (ec) {
              self->readDone(ec, 0);
              return;
            }
            error_code ignored;
            std::size_t ready = beast::get_lowest_layer(self->stream).socket().available(ignored);
            // At the end of the stream nothing is available, yet the read needs room for a byte to
            // report it: 0 becomes 1, and 200000 becomes 60000.
            self->readSome(std::clamp<std::size_t>(ready, 1, kPhoneRead));
          });
    } else {
      // A TLS read ends within one record; a wait on the socket would not
      // see records the stream already holds.
      readSome(kTlsRecord);
    }
  }

  void readSome(std::size_t size) {
    buffer_.resize(size);
    auto self = this->shared_from_this();
    stream.async_read_some(asio::buffer(buffer_),
                           [self](error_code ec, std::size_t n) { self->readDone(ec, n); });
  }

  void readDone(error_code ec, std::size_t n) {
    readPending_ = false;
    // Checked before `ec`: the read that `maybeShutdown` cancels ends with an error, and must lead
    // to the graceful close, not to `closeNow`.
    if (finishing_) {
      maybeShutdown();
      return;
    }
    if (ec) {
      closeNow();
      return;
    }
    if (!released_) server_.hub.fromPhone(this, std::string_view(buffer_.data(), n));
    buffer_.clear();
    buffer_.shrink_to_fit();
    startRead();
  }

  void writeNext() {
    if (queue_.empty()) {
      writing_ = false;
      maybeShutdown();
      return;
    }
    writing_ = true;
    auto self = this->shared_from_this();
    asio::async_write(stream, asio::buffer(queue_.front()), [self](error_code ec, std::size_t) {
      // The size is taken off before the pop, while the element still exists.
      self->queuedBytes_ -= self->queue_.front().size();
      self->queue_.pop_front();
      if (ec) {
        self->writing_ = false;
        self->closeNow();
        return;
      }
      self->writeNext();
    });
  }

  // Once the last write is out, a pending read is cancelled (not before:
  // cancelling the socket would cancel the write too), then the close.
  void maybeShutdown() {
    // Reached from `finish`, the last write and the last read; whichever comes when nothing is
    // left goes on to close. With both a write and a read pending, the first call returns, the
    // second cancels the read and the third closes.
    if (!finishing_ || writing_ || shuttingDown_ || closed_) return;
    if (readPending_) {
      error_code ignored;
      beast::get_lowest_layer(stream).socket().cancel(ignored);
      return;
    }
    shuttingDown_ = true;
    closeGracefully(this->shared_from_this(), stream, timer);
    keepAlive_.reset();
  }

  void closeNow() {
    if (closed_) return;
    // Keeps the object alive to the end of this method, as `keepAlive_` may be the last other
    // reference.
    auto self = this->shared_from_this();
    // Set before the hub is told, so that a `write` or `closeNow` coming back from it does
    // nothing.
    closed_ = true;
    timer.cancel();
    if (!released_) {
      released_ = true;
      server_.hub.phoneGone(this);
    }
    beast::get_lowest_layer(stream).close();
    keepAlive_.reset();
  }

  Server& server_;
  std::unique_ptr<Slot> slot_;
  // A certificate reload replaces the server's context; this keeps the one passed in alive.
  std::shared_ptr<asio::ssl::context> tls_;
  std::string key_;
  std::shared_ptr<PhoneSession> keepAlive_;  // while the hub holds it
  std::string buffer_;
  std::deque<Bytes> queue_;
  // Bytes in `queue_`, the buffer being sent included.
  std::size_t queuedBytes_ = 0;
  bool admitted_ = false;
  bool writing_ = false;
  bool reading_ = false;
  bool readPending_ = false;
  // No more calls to the hub: it let go of the session or never held it.
  bool released_ = false;
  bool finishing_ = false;
  bool shuttingDown_ = false;
  bool closed_ = false;
};

}  // namespace kestrova::relay::net
