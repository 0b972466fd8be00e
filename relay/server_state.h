#pragma once

// What the relay's connections share: the listeners, the core and the
// limits. Everything runs on one thread, the io_context's.

#include <sys/stat.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "base/clock.h"
#include "relay/address_limits.h"
#include "relay/hub.h"
#include "relay/options.h"
#include "relay/registry.h"

namespace kestrova::relay::net {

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
// The most one TLS read gives: one record's payload.
constexpr std::size_t kTlsRecord = 16384;
constexpr auto kComputerSilence = std::chrono::seconds(75);
constexpr auto kCloseGrace = std::chrono::seconds(5);

template <class Stream>
constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

// Logs one line for people, prefixed with the program's name.
void say(const std::string& line);

// A file's identity and age, to notice when it was replaced or edited.
struct FileStamp {
  bool exists = false;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t mtimeNs = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const std::string& path);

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


}  // namespace kestrova::relay::net
