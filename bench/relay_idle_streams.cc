// What idle phone streams cost the relay: a scripted computer registers at
// /mac?id=…&key=… and never answers; phones from several loopback addresses
// (the relay counts open phones per address) send one request head each and
// then wait. Once the computer has heard every open, it reads the relay's
// RSS again and prints one JSON line: RSS before the phones, after, and the
// difference per stream.
//
// Usage: relay_idle_streams --port <relay port> --id <id> --key <key>
//                           --relay-pid <pid> [--streams 200] [--addresses 10]
//                           [--tls <server name> --ca <PEM file>] [--settle 2]
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "relay_idle_streams: %s\n", why.c_str());
  std::printf("{\"error\":\"%s\"}\n", why.c_str());
  std::exit(1);
}

struct Options {
  unsigned short port = 0;
  std::string id, key, tlsName, ca;
  int relayPid = 0;
  int streams = 200;
  int addresses = 10;
  double settle = 2;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--port")
      o.port = static_cast<unsigned short>(std::atoi(value.c_str()));
    else if (flag == "--id")
      o.id = value;
    else if (flag == "--key")
      o.key = value;
    else if (flag == "--relay-pid")
      o.relayPid = std::atoi(value.c_str());
    else if (flag == "--streams")
      o.streams = std::atoi(value.c_str());
    else if (flag == "--addresses")
      o.addresses = std::atoi(value.c_str());
    else if (flag == "--tls")
      o.tlsName = value;
    else if (flag == "--ca")
      o.ca = value;
    else if (flag == "--settle")
      o.settle = std::atof(value.c_str());
    else
      fail("unknown flag " + flag);
  }
  if (o.port == 0 || o.id.empty() || o.key.empty() || o.relayPid <= 0)
    fail("--port, --id, --key and --relay-pid are required");
  if (!o.tlsName.empty() && o.ca.empty()) fail("--tls needs --ca");
  if (o.addresses < 1 || o.addresses > 200) fail("--addresses is 1 to 200");
  return o;
}

long rssKb(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string word;
  while (status >> word) {
    if (word == "VmRSS:") {
      long kb = 0;
      status >> kb;
      return kb;
    }
  }
  fail("no VmRSS for the relay");
}

using PlainSocket = websocket::stream<beast::tcp_stream>;
using SecureSocket = websocket::stream<ssl::stream<beast::tcp_stream>>;

class Bench {
 public:
  explicit Bench(Options o) : o_(std::move(o)), tls_(ssl::context::tls_client), timer_(io_) {
    if (secure()) {
      SSL_CTX_set_min_proto_version(tls_.native_handle(), TLS1_2_VERSION);
      error_code ec;
      tls_.load_verify_file(o_.ca, ec);
      if (ec) fail("cannot read " + o_.ca + ": " + ec.message());
      tls_.set_verify_mode(ssl::verify_peer);
    }
  }

  void run() {
    if (secure()) {
      auto ws = std::make_unique<SecureSocket>(io_, tls_);
      SSL_set_tlsext_host_name(ws->next_layer().native_handle(), o_.tlsName.c_str());
      ws->next_layer().set_verify_callback(ssl::host_name_verification(o_.tlsName));
      computer_ = std::move(ws);
    } else {
      computer_ = std::make_unique<PlainSocket>(io_);
    }
    visit([&](auto& ws) {
      beast::get_lowest_layer(ws).connect(relay());
      if constexpr (std::is_same_v<std::decay_t<decltype(ws)>, SecureSocket>)
        ws.next_layer().handshake(ssl::stream_base::client);
      ws.handshake(authority(), "/mac?id=" + o_.id + "&key=" + o_.key);
    });
    readComputer();
    // The computer's own session settles before the baseline.
    after(o_.settle, [this] {
      before_ = rssKb(o_.relayPid);
      for (int i = 0; i < o_.streams; ++i) openPhone(i);
    });
    // Everything is done in well under a minute, or something is wrong.
    deadline_ = std::make_unique<asio::steady_timer>(io_, std::chrono::seconds(60));
    deadline_->async_wait([this](error_code ec) {
      if (!ec) fail("only " + std::to_string(opens_) + " opens reached the computer");
    });
    io_.run();
  }

 private:
  struct Phone {
    explicit Phone(asio::io_context& io, ssl::context& tls) : plain(io), secure(io, tls) {}
    tcp::socket plain;
    ssl::stream<tcp::socket> secure;
    std::string head;
    char byte = 0;
  };

  bool secure() const { return !o_.tlsName.empty(); }
  tcp::endpoint relay() const { return {asio::ip::make_address_v4("127.0.0.1"), o_.port}; }
  std::string authority() const {
    return (secure() ? o_.tlsName : std::string("127.0.0.1")) + ":" + std::to_string(o_.port);
  }

  template <typename F>
  void visit(F&& f) {
    if (auto* plain = std::get_if<std::unique_ptr<PlainSocket>>(&computer_)) f(**plain);
    if (auto* tls = std::get_if<std::unique_ptr<SecureSocket>>(&computer_)) f(**tls);
  }

  void after(double seconds, std::function<void()> then) {
    timer_.expires_after(std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
    timer_.async_wait([then = std::move(then)](error_code ec) {
      if (!ec) then();
    });
  }

  // Never answers: counts the opens and throws everything else away.
  void readComputer() {
    visit([&](auto& ws) {
      ws.async_read(buffer_, [this, &ws](error_code ec, std::size_t) {
        if (ec) fail("the relay closed the computer: " + ec.message());
        if (ws.got_binary() && buffer_.size() >= 5 &&
            static_cast<const char*>(buffer_.data().data())[0] == 1) {
          if (++opens_ == o_.streams) after(o_.settle, [this] { report(); });
        }
        buffer_.consume(buffer_.size());
        readComputer();
      });
    });
  }

  // Phone i comes from 127.0.0.(10 + i mod addresses).
  void openPhone(int i) {
    auto phone = std::make_shared<Phone>(io_, tls_);
    phones_.push_back(phone);
    tcp::socket& socket = secure() ? phone->secure.next_layer() : phone->plain;
    auto from = asio::ip::make_address_v4("127.0.0." + std::to_string(10 + i % o_.addresses));
    socket.open(tcp::v4());
    socket.bind({from, 0});
    phone->head = "GET /m/" + o_.id + "/ HTTP/1.1\r\nHost: " + authority() + "\r\n\r\n";
    socket.async_connect(relay(), [this, phone](error_code ec) {
      if (ec) fail("phone connect: " + ec.message());
      if (!secure()) return sendHead(phone, phone->plain);
      SSL_set_tlsext_host_name(phone->secure.native_handle(), o_.tlsName.c_str());
      phone->secure.set_verify_callback(ssl::host_name_verification(o_.tlsName));
      phone->secure.async_handshake(ssl::stream_base::client, [this, phone](error_code ec) {
        if (ec) fail("phone TLS handshake: " + ec.message());
        sendHead(phone, phone->secure);
      });
    });
  }

  template <typename Stream>
  void sendHead(const std::shared_ptr<Phone>& phone, Stream& stream) {
    asio::async_write(stream, asio::buffer(phone->head),
                      [this, phone, &stream](error_code ec, std::size_t) {
                        if (ec) fail("phone write: " + ec.message());
                        // Idle from here; a byte or an end means the relay answered or cut it.
                        asio::async_read(stream, asio::buffer(&phone->byte, 1),
                                         [this](error_code, std::size_t) { ++ended_; });
                      });
  }

  void report() {
    long afterKb = rssKb(o_.relayPid);
    std::printf(
        "{\"streams\":%d,\"opens_heard\":%d,\"phones_ended\":%d,\"tls\":%s,\"relay_rss_kb_before\":"
        "%ld,"
        "\"relay_rss_kb_after\":%ld,\"kib_per_stream\":%.1f}\n",
        o_.streams, opens_, ended_, secure() ? "true" : "false", before_, afterKb,
        static_cast<double>(afterKb - before_) / o_.streams);
    std::fflush(stdout);
    std::exit(0);
  }

  Options o_;
  asio::io_context io_;
  ssl::context tls_;
  asio::steady_timer timer_;
  std::unique_ptr<asio::steady_timer> deadline_;
  std::variant<std::monostate, std::unique_ptr<PlainSocket>, std::unique_ptr<SecureSocket>>
      computer_;
  beast::flat_buffer buffer_;
  std::vector<std::shared_ptr<Phone>> phones_;
  int opens_ = 0;
  int ended_ = 0;
  long before_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  Bench bench(parse(argc, argv));
  bench.run();
}
