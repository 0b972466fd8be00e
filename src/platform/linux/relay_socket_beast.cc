/*
 * Runs a client WebSocket over plain TCP or TLS. The public calls hop onto one strand, where the
 * stream, the write queue and the waiting pings are touched without locks; only the cancel flag
 * and the queued byte count are shared outside it. Connecting passes from start (parse, resolve)
 * through open (TLS set-up, TCP) and secureThenUpgrade to upgrade, and the stage that fails, or
 * the last one, reports to the caller. Messages go out one at a time, each completion starting the
 * next.
 */
#include "platform/linux/relay_socket_beast.h"

#include <openssl/ssl.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <variant>

namespace kestrova {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = boost::asio::ssl;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

using PlainSocket = websocket::stream<beast::tcp_stream>;
using SecureSocket = websocket::stream<ssl::stream<beast::tcp_stream>>;

// Set once in open, this limit covers the TCP connect and the TLS handshake together; the
// WebSocket upgrade then gets a fresh one. Name resolution is under neither.
constexpr auto kHandshakeTime = std::chrono::seconds(30);

struct Address {
  bool secure = false;
  std::string host;       // without brackets
  std::string authority;  // host[:port] as written, for the Host header
  std::string port;
  std::string target;
};

// None for another scheme, an empty authority, an unclosed bracket, or anything but a colon after
// the bracket. The port text is not checked here; it goes to the resolver as it stands.
std::optional<Address> parseAddress(const std::string& url) {
  Address a;
  std::string rest;
  if (url.rfind("wss://", 0) == 0) {
    a.secure = true;
    rest = url.substr(6);
  } else if (url.rfind("ws://", 0) == 0) {
    rest = url.substr(5);
  } else {
    return std::nullopt;
  }
  std::size_t slash = rest.find('/');
  a.authority = rest.substr(0, slash);
  a.target = slash == std::string::npos ? "/" : rest.substr(slash);
  if (a.authority.empty()) return std::nullopt;
  std::string port;
  if (a.authority.front() == '[') {
    std::size_t close = a.authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    // For "[::1]" the closing bracket is at 4, so three characters are taken from 1.
    a.host = a.authority.substr(1, close - 1);
    if (close + 1 < a.authority.size()) {
      if (a.authority[close + 1] != ':') return std::nullopt;
      port = a.authority.substr(close + 2);
    }
  } else {
    std::size_t colon = a.authority.find(':');
    a.host = a.authority.substr(0, colon);
    if (colon != std::string::npos) port = a.authority.substr(colon + 1);
  }
  a.port = port.empty() ? (a.secure ? "443" : "80") : port;
  return a;
}

// Handlers hold a shared pointer to the socket, so it outlives its running operations. It must
// therefore be owned by a shared_ptr before a call is made.
class BeastRelaySocket final : public RelaySocket,
                               public std::enable_shared_from_this<BeastRelaySocket> {
 public:
  BeastRelaySocket(asio::io_context& context, RelaySocketOptions options)
      : strand_(asio::make_strand(context)), resolver_(strand_), options_(std::move(options)) {}

  // Dispatch runs the work at once when the caller is already on the strand, so `done` may be
  // called before this returns.
  void connect(const std::string& url, Done done) override {
    auto self = shared_from_this();
    asio::dispatch(strand_, [self, url, done = std::move(done)]() mutable {
      self->start(url, std::move(done));
    });
  }

  // Reads one whole message. Beast allows one read at a time, so the next call must wait for this
  // one's `done`.
  void receive(Received done) override {
    auto self = shared_from_this();
    asio::dispatch(strand_, [self, done = std::move(done)]() mutable {
      if (self->cancelled_ || self->socket_.index() == 0) {
        done(std::nullopt, "not connected");
        return;
      }
      // Shared with the handler, because the buffer must live until the read completes.
      auto buffer = std::make_shared<beast::flat_buffer>();
      self->visit([&](auto& ws) {
        ws.async_read(*buffer, asio::bind_executor(self->strand_, [self, buffer, done = std::move(done)](
                                                                  beast::error_code ec, std::size_t) {
                        if (ec) {
                          // Pongs are noticed only while a read runs, so after a failed read the
                          // waiting pings are failed as well.
                          self->failPing(ec.message());
                          done(std::nullopt, ec.message());
                          return;
                        }
                        bool binary = self->visitValue([](auto& ws) { return ws.got_binary(); });
                        done(Message{binary, beast::buffers_to_string(buffer->data())}, std::nullopt);
                      }));
      });
    });
  }

  void send(bool binary, Bytes data, Done done) override {
    // Counted before the hop to the strand, so queuedBytes includes the message as soon as send
    // returns. The count drops when the write ends or is failed.
    queued_ += data.size();
    auto self = shared_from_this();
    asio::dispatch(strand_, [self, binary, data = std::move(data), done = std::move(done)]() mutable {
      self->writes_.push_back({binary, std::move(data), std::move(done)});
      // With more than one entry, the completion of the write ahead takes the next from the queue.
      if (self->writes_.size() == 1) self->writeNext();
    });
  }

  std::size_t queuedBytes() const override { return queued_.load(); }

  void ping(Done pong) override {
    auto self = shared_from_this();
    asio::dispatch(strand_, [self, pong = std::move(pong)]() mutable {
      if (self->cancelled_ || self->socket_.index() == 0) {
        pong("not connected");
        return;
      }
      // Pings carry no payload, so pongs are matched by order: each one answers the oldest waiting
      // entry.
      self->pongs_.push_back(std::move(pong));
      self->visit([&](auto& ws) {
        ws.async_ping({}, asio::bind_executor(self->strand_, [self](beast::error_code ec) {
                        if (ec) self->failPing(ec.message());
                      }));
      });
    });
  }

  void cancel() override {
    // The flag is set before the hop, so a connect stage finishing in between already stops. Later
    // calls do nothing.
    if (cancelled_.exchange(true)) return;
    auto self = shared_from_this();
    asio::dispatch(strand_, [self] {
      self->resolver_.cancel();
      // Closing the TCP layer makes running operations complete with an error, which reaches their
      // callbacks. No WebSocket close frame is sent.
      self->visit([](auto& ws) { beast::get_lowest_layer(ws).close(); });
      self->failPing("cancelled");
    });
  }

 private:
  struct Write {
    bool binary;
    Bytes data;
    Done done;
  };

  // Calls `f` with the stream that exists, or not at all before open has made one. A generic
  // lambda thus serves both stream types.
  template <typename F>
  void visit(F&& f) {
    if (auto* plain = std::get_if<std::unique_ptr<PlainSocket>>(&socket_)) f(**plain);
    if (auto* secure = std::get_if<std::unique_ptr<SecureSocket>>(&socket_)) f(**secure);
  }
  template <typename F>
  bool visitValue(F&& f) {
    if (auto* plain = std::get_if<std::unique_ptr<PlainSocket>>(&socket_)) return f(**plain);
    if (auto* secure = std::get_if<std::unique_ptr<SecureSocket>>(&socket_)) return f(**secure);
    return false;
  }

  void start(const std::string& url, Done done) {
    auto address = parseAddress(url);
    if (!address || cancelled_) {
      done(cancelled_ ? "cancelled" : "not a relay address");
      return;
    }
    address_ = *address;
    std::string host = address_.host;
    // Only the address looked up changes. SNI, the certificate check and the Host header keep the
    // name from the URL.
    if (options_.resolveAs) host = options_.resolveAs(host);
    auto self = shared_from_this();
    resolver_.async_resolve(
        host, address_.port,
        asio::bind_executor(strand_, [self, done = std::move(done)](
                                         beast::error_code ec, tcp::resolver::results_type results) mutable {
          if (ec || self->cancelled_) {
            done(ec ? ec.message() : "cancelled");
            return;
          }
          self->open(results, std::move(done));
        }));
  }

  void open(const tcp::resolver::results_type& results, Done done) {
    if (address_.secure) {
      tls_ = std::make_unique<ssl::context>(ssl::context::tls_client);
      tls_->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                        ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
      beast::error_code ec;
      // With a caFile, only that file is loaded, not the system's store.
      if (options_.caFile.empty()) {
        tls_->set_default_verify_paths(ec);
      } else {
        tls_->load_verify_file(options_.caFile, ec);
      }
      if (ec) {
        done("trust store: " + ec.message());
        return;
      }
      // A certificate for another name or from an unknown issuer fails.
      tls_->set_verify_mode(ssl::verify_peer);
      auto ws = std::make_unique<SecureSocket>(strand_, *tls_);
      // The name sent and the name checked must both be set before the handshake in
      // secureThenUpgrade.
      SSL_set_tlsext_host_name(ws->next_layer().native_handle(), address_.host.c_str());
      ws->next_layer().set_verify_callback(ssl::host_name_verification(address_.host));
      socket_ = std::move(ws);
    } else {
      socket_ = std::make_unique<PlainSocket>(strand_);
    }
    auto self = shared_from_this();
    visit([&](auto& ws) {
      beast::get_lowest_layer(ws).expires_after(kHandshakeTime);
      beast::get_lowest_layer(ws).async_connect(
          results, asio::bind_executor(strand_, [self, done = std::move(done)](
                                                    beast::error_code ec, const tcp::endpoint&) mutable {
            if (ec || self->cancelled_) {
              done(ec ? ec.message() : "cancelled");
              return;
            }
            self->visit([](auto& ws) {
              // Small messages leave at once instead of waiting to be merged with later ones.
              beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true));
            });
            self->secureThenUpgrade(std::move(done));
          }));
    });
  }

  void secureThenUpgrade(Done done) {
    auto self = shared_from_this();
    if (auto* secure = std::get_if<std::unique_ptr<SecureSocket>>(&socket_)) {
      (*secure)->next_layer().async_handshake(
          ssl::stream_base::client,
          asio::bind_executor(strand_, [self, done = std::move(done)](beast::error_code ec) mutable {
            if (ec || self->cancelled_) {
              done(ec ? ec.message() : "cancelled");
              return;
            }
            self->upgrade(std::move(done));
          }));
      return;
    }
    upgrade(std::move(done));
  }

  void upgrade(Done done) {
    auto self = shared_from_this();
    visit([&](auto& ws) {
      // Beast's own time-outs take over from here.
      beast::get_lowest_layer(ws).expires_never();
      websocket::stream_base::timeout timeouts{};
      timeouts.handshake_timeout = kHandshakeTime;
      // Beast neither closes a quiet connection nor sends pings of its own, so noticing a silent
      // peer is left to callers of ping.
      timeouts.idle_timeout = websocket::stream_base::none();
      timeouts.keep_alive_pings = false;
      ws.set_option(timeouts);
      // A longer incoming message makes the read fail.
      ws.read_message_max(kMaxMessage);
      // The stream stores this callback and the socket owns the stream, so a shared pointer here
      // would keep both alive for good.
      ws.control_callback([weak = std::weak_ptr<BeastRelaySocket>(self)](
                              websocket::frame_type kind, beast::string_view) {
        auto self = weak.lock();
        if (self && kind == websocket::frame_type::pong && !self->pongs_.empty()) {
          // Taken off the queue before the call, so that the callback may ping again.
          auto pong = std::move(self->pongs_.front());
          self->pongs_.pop_front();
          pong(std::nullopt);
        }
      });
      ws.async_handshake(address_.authority, address_.target,
                         asio::bind_executor(strand_, [self, done = std::move(done)](beast::error_code ec) mutable {
                           if (ec || self->cancelled_) {
                             done(ec ? ec.message() : "cancelled");
                             return;
                           }
                           done(std::nullopt);
                           // Starts what was queued before there was a stream. If `done` has just
                           // sent something itself, writing_ is set and this does nothing.
                           if (!self->writes_.empty()) self->writeNext();
                         }));
    });
  }

  void writeNext() {
    if (writes_.empty() || writing_) return;
    if (cancelled_ || socket_.index() == 0) {
      if (cancelled_) failWrites("cancelled");
      return;
    }
    writing_ = true;
    auto self = shared_from_this();
    visit([&](auto& ws) {
      ws.binary(writes_.front().binary);
      // The bytes are not copied. The entry stays at the front until the write ends, and push_back
      // on a deque does not move it.
      ws.async_write(asio::buffer(writes_.front().data),
                     asio::bind_executor(strand_, [self](beast::error_code ec, std::size_t) {
                       self->writing_ = false;
                       // The queue is settled before the callback, which may send again. On an
                       // empty queue that starts a write at once, and the writeNext below then
                       // returns because writing_ is set.
                       Write done = std::move(self->writes_.front());
                       self->writes_.pop_front();
                       self->queued_ -= done.data.size();
                       if (done.done) done.done(ec ? std::optional<std::string>(ec.message()) : std::nullopt);
                       if (ec) {
                         self->failWrites(ec.message());
                         return;
                       }
                       self->writeNext();
                     }));
    });
  }

  void failWrites(const std::string& why) {
    // Moved out first, so a callback that sends again adds to the emptied queue and not to the one
    // being walked. failPing does the same.
    auto writes = std::move(writes_);
    writes_.clear();
    for (auto& w : writes) {
      queued_ -= w.data.size();
      if (w.done) w.done(why);
    }
  }

  void failPing(const std::string& why) {
    auto pongs = std::move(pongs_);
    pongs_.clear();
    for (auto& pong : pongs) pong(why);
  }

  asio::strand<asio::io_context::executor_type> strand_;
  tcp::resolver resolver_;
  const RelaySocketOptions options_;
  std::atomic<bool> cancelled_{false};
  std::atomic<std::size_t> queued_{0};
  // Strand only.
  Address address_;
  // Declared before socket_, so the stream made from this context is destroyed first.
  std::unique_ptr<ssl::context> tls_;
  std::variant<std::monostate, std::unique_ptr<PlainSocket>, std::unique_ptr<SecureSocket>> socket_;
  std::deque<Write> writes_;
  // True from the start of a write to its completion; Beast allows one at a time.
  bool writing_ = false;
  std::deque<Done> pongs_;
};

}  // namespace

// Nothing runs until the first call. Callbacks come on the threads that run `context`, which must
// outlive the socket.
std::shared_ptr<RelaySocket> makeBeastRelaySocket(boost::asio::io_context& context,
                                                  RelaySocketOptions options) {
  return std::make_shared<BeastRelaySocket>(context, std::move(options));
}

}  // namespace kestrova
