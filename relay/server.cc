#include "relay/server.h"

#include <sys/stat.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <type_traits>

#include "base/clock.h"
#include "base/log.h"
#include "base/secret_file.h"
#include "relay/address_limits.h"
#include "relay/answers.h"
#include "relay/hub.h"
#include "relay/relay_head.h"
#include "relay/tls_context.h"

namespace kestrova::relay {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

constexpr std::size_t kMaxConnections = 4096;
constexpr std::size_t kMaxMessage = 4194304;
constexpr std::size_t kPhoneRead = 60000;
constexpr auto kComputerSilence = std::chrono::seconds(75);
constexpr auto kCloseGrace = std::chrono::seconds(5);

template <class Stream>
constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

void say(const std::string& line) { logSystem("kestrova-relay: " + line); }

// A file's identity and age, to notice when it was replaced or edited.
struct FileStamp {
  bool exists = false;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t mtimeNs = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  return FileStamp{true, info.st_ino, info.st_size,
                   static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

class Server;

// Counts a connection against the relay-wide limit while it lives.
class Slot {
 public:
  explicit Slot(Server& server);
  ~Slot();
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

 private:
  Server& server_;
};

class Server {
 public:
  Server(asio::io_context& io, const Options& options, Pins pins)
      : io(io),
        options(options),
        registry(systemClock(), limits, options.pinsPath(), std::move(pins)),
        signals_(io, SIGTERM, SIGINT),
        reload_(io, SIGHUP),
        certTimer_(io),
        stopTimer_(io) {}

  bool start();
  void refreshFiles();
  void limitHit(const std::string& key, std::string_view what) {
    if (limits.shouldLog(key)) say("limit hit for " + key + ": " + std::string(what));
  }
  // The process ends once every computer has its close, or after a while.
  void computerClosedForStop() {
    if (stopping && closesPending_ > 0 && --closesPending_ == 0) io.stop();
  }
  void connectionClosed() {
    --connections;
    for (auto& listener : listeners_)
      if (listener->paused && connections < kMaxConnections) {
        listener->paused = false;
        accept(*listener);
      }
  }

  asio::io_context& io;
  const Options& options;
  AddressLimits limits{systemClock()};
  Registry registry;
  Hub hub;
  std::shared_ptr<asio::ssl::context> tls;
  std::size_t connections = 0;
  bool stopping = false;
  // Every attached computer, to close at the end.
  std::map<ComputerLink*, std::function<void()>> computerClosers;

 private:
  struct Listener {
    explicit Listener(asio::io_context& io) : acceptor(io), retry(io) {}
    tcp::acceptor acceptor;
    asio::steady_timer retry;
    bool paused = false;
  };
  bool listen(const ListenAddress& address);
  void accept(Listener& listener);
  void startConnection(tcp::socket socket);
  void reloadCertificates(bool always);
  void watchCertificates();
  void waitForSignals();
  void stop();

  std::vector<std::unique_ptr<Listener>> listeners_;
  asio::signal_set signals_;
  asio::signal_set reload_;
  asio::steady_timer certTimer_;
  asio::steady_timer stopTimer_;
  FileStamp allowStamp_, pinsStamp_, certStamp_, keyStamp_;
  std::size_t closesPending_ = 0;
};

Slot::Slot(Server& server) : server_(server) { ++server_.connections; }
Slot::~Slot() { server_.connectionClosed(); }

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
  ~PhoneSession() override {
    if (admitted_) server_.limits.phoneClosed(key_);
  }

  // Answers with the relay's own response and closes.
  void refuse(Bytes response) {
    released_ = true;
    write(std::move(response));
    finish();
  }

  void open(const Request& request, const std::string& address, std::string_view rest) {
    admitted_ = true;
    keepAlive_ = this->shared_from_this();
    Hub::Open opened =
        server_.hub.open(request.id, this, address, request.head, request.bodyLength, request.upgrade);
    if (opened != Hub::Open::Opened) {
      keepAlive_.reset();
      refuse(answer(opened == Hub::Open::NotConnected ? Answer::NotConnected : Answer::TooManyStreams));
      return;
    }
    if (!rest.empty()) server_.hub.fromPhone(this, rest);
  }

  void write(Bytes bytes) override {
    if (closed_ || shuttingDown_) return;
    queuedBytes_ += bytes.size();
    queue_.push_back(std::move(bytes));
    if (!writing_) writeNext();
  }
  std::size_t queued() const override { return queuedBytes_; }
  void finish() override {
    released_ = true;
    finishing_ = true;
    reading_ = false;
    auto self = this->shared_from_this();
    asio::post(server_.io, [self] { self->maybeShutdown(); });
  }
  void cut() override {
    released_ = true;
    auto self = this->shared_from_this();
    asio::post(server_.io, [self] { self->closeNow(); });
  }
  void setReading(bool on) override {
    reading_ = on;
    startRead();
  }

  Stream stream;
  asio::steady_timer timer;

 private:
  void startRead() {
    if (!reading_ || readPending_ || released_ || closed_) return;
    readPending_ = true;
    buffer_.resize(kPhoneRead);
    auto self = this->shared_from_this();
    stream.async_read_some(asio::buffer(buffer_), [self](error_code ec, std::size_t n) {
      self->readPending_ = false;
      if (self->finishing_) {
        self->maybeShutdown();
        return;
      }
      if (ec) {
        self->closeNow();
        return;
      }
      if (!self->released_) self->server_.hub.fromPhone(self.get(), std::string_view(self->buffer_.data(), n));
      self->startRead();
    });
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
    auto self = this->shared_from_this();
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
  std::shared_ptr<asio::ssl::context> tls_;
  std::string key_;
  std::shared_ptr<PhoneSession> keepAlive_;  // while the hub holds it
  std::string buffer_;
  std::deque<Bytes> queue_;
  std::size_t queuedBytes_ = 0;
  bool admitted_ = false;
  bool writing_ = false;
  bool reading_ = false;
  bool readPending_ = false;
  bool released_ = false;
  bool finishing_ = false;
  bool shuttingDown_ = false;
  bool closed_ = false;
};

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

bool Server::listen(const ListenAddress& address) {
  error_code ec;
  auto ip = asio::ip::make_address(address.host, ec);
  if (ec) {
    say("not an address to listen on: " + address.host);
    return false;
  }
  auto listener = std::make_unique<Listener>(io);
  tcp::endpoint endpoint(ip, address.port);
  tcp::acceptor& acceptor = listener->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec && ip.is_v6()) acceptor.set_option(asio::ip::v6_only(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    say("could not listen on " + address.host + ":" + std::to_string(address.port) + ": " + ec.message());
    return false;
  }
  auto local = acceptor.local_endpoint(ec);
  std::string shown = ip.is_v6() ? "[" + ip.to_string() + "]" : ip.to_string();
  say("listening on " + shown + ":" + std::to_string(local.port()));
  accept(*listener);
  listeners_.push_back(std::move(listener));
  return true;
}

void Server::accept(Listener& listener) {
  if (stopping) return;
  if (connections >= kMaxConnections) {
    listener.paused = true;
    return;
  }
  listener.acceptor.async_accept([this, &listener](error_code ec, tcp::socket socket) {
    if (stopping || ec == asio::error::operation_aborted) return;
    if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
        ec.value() == ENFILE) {
      // Out of descriptors: wait for some to be closed.
      listener.retry.expires_after(std::chrono::seconds(1));
      listener.retry.async_wait([this, &listener](error_code e) {
        if (!e) accept(listener);
      });
      return;
    }
    if (!ec) startConnection(std::move(socket));
    accept(listener);
  });
}

void Server::startConnection(tcp::socket socket) {
  error_code ec;
  auto peer = socket.remote_endpoint(ec);
  if (ec) return;
  socket.set_option(tcp::no_delay(true), ec);
  if (options.plain) {
    std::make_shared<Incoming<PlainStream>>(*this, PlainStream(std::move(socket)), nullptr, peer.address())->start();
  } else {
    std::make_shared<Incoming<TlsStream>>(*this, TlsStream(std::move(socket), *tls), tls, peer.address())->start();
  }
}

void Server::refreshFiles() {
  FileStamp allow = stampOf(options.allowPath());
  if (!(allow == allowStamp_)) {
    allowStamp_ = allow;
    ReadResult file = readWholeFile(options.allowPath());
    if (file.status == ReadResult::Status::Failed) {
      say("could not read " + options.allowPath() + ": " + file.error);
    } else {
      auto ids = parseAllowList(file.content);
      say("allowed computers: " + std::to_string(ids.size()));
      registry.setAllowed(std::move(ids));
    }
  }
  FileStamp pins = stampOf(options.pinsPath());
  if (!(pins == pinsStamp_)) {
    PinsRead read = readPins(options.pinsPath());
    if (read.error) {
      say("could not read pins, keeping the ones known: " + *read.error);
    } else {
      registry.setPins(std::move(read.pins));
    }
    pinsStamp_ = pins;
  }
}

void Server::reloadCertificates(bool always) {
  if (options.plain) return;
  FileStamp cert = stampOf(options.cert), key = stampOf(options.key);
  if (!always && cert == certStamp_ && key == keyStamp_) return;
  certStamp_ = cert;
  keyStamp_ = key;
  TlsLoad load = loadTlsContext(options.cert, options.key);
  if (!load.context) {
    say("certificates not reloaded, keeping the old ones: " + load.error);
    return;
  }
  tls = std::move(load.context);
  say("certificates reloaded");
}

void Server::watchCertificates() {
  certTimer_.expires_after(std::chrono::seconds(60));
  certTimer_.async_wait([this](error_code ec) {
    if (ec || stopping) return;
    reloadCertificates(false);
    watchCertificates();
  });
}

void Server::waitForSignals() {
  signals_.async_wait([this](error_code ec, int) {
    if (!ec) stop();
  });
  reload_.async_wait([this](error_code ec, int) {
    if (ec || stopping) return;
    reloadCertificates(true);
    waitForSignals();
  });
}

void Server::stop() {
  say("stopping");
  stopping = true;
  for (auto& listener : listeners_) {
    error_code ignored;
    listener->acceptor.close(ignored);
    listener->retry.cancel();
  }
  certTimer_.cancel();
  reload_.cancel();
  auto closers = computerClosers;
  closesPending_ = closers.size();
  if (closers.empty()) asio::post(io, [this] { io.stop(); });
  for (auto& [link, close] : closers) close();
  // The close handshakes get a moment; then the process ends regardless.
  stopTimer_.expires_after(std::chrono::seconds(3));
  stopTimer_.async_wait([this](error_code) { io.stop(); });
}

bool Server::start() {
  if (!options.plain) {
    TlsLoad load = loadTlsContext(options.cert, options.key);
    if (!load.context) {
      say("could not load the certificate and key: " + load.error);
      return false;
    }
    tls = std::move(load.context);
    certStamp_ = stampOf(options.cert);
    keyStamp_ = stampOf(options.key);
  }
  pinsStamp_ = stampOf(options.pinsPath());
  refreshFiles();
  std::vector<ListenAddress> addresses = options.listen;
  if (addresses.empty()) addresses = {{"0.0.0.0", 443}, {"::", 443}};
  for (const ListenAddress& address : addresses)
    if (!listen(address)) return false;
  watchCertificates();
  waitForSignals();
  return true;
}

}  // namespace

int serve(const Options& options, Pins pins) {
  asio::io_context io(1);
  Server server(io, options, std::move(pins));
  say("started");
  if (!server.start()) return 1;
  io.run();
  say("stopped");
  // Handlers still queued own sessions that refer to the server; the
  // process ends here rather than unwinding them in an order asio forbids.
  std::fflush(stderr);
  std::_Exit(0);
}

}  // namespace kestrova::relay
