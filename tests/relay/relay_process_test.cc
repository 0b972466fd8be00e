// The relay as a real process on loopback, with a Beast WebSocket for the
// computer and plain TCP sockets for phones.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "base/secret_file.h"
#include "reach/relay_frame.h"
#include "tests/support/relay_process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_ca.h"

extern char** environ;

namespace kestrova {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

using test::RelayProcess;
const std::string kKey = RelayProcess::kKey;

// The computer's end of the relay, driven with blocking calls. A refused handshake does not throw:
// the constructor leaves the reason in `error` and the HTTP response in `answer`, so a test can
// check for 403 as well as 101. `io` must stay declared before `ws`, which is built on it.
struct Computer {
  asio::io_context io;
  websocket::stream<beast::tcp_stream> ws{io};
  websocket::response_type answer;
  boost::system::error_code error;

  Computer(unsigned short port, const std::string& query) {
    ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    ws.next_layer().expires_after(std::chrono::seconds(10));
    ws.handshake(answer, "relay.test", "/mac?" + query, error);
  }
  // Waits for one whole WebSocket message and throws if the connection ends first, so each call
  // must match a message the relay is due to send.
  std::string next() {
    beast::flat_buffer buffer;
    ws.read(buffer);
    return beast::buffers_to_string(buffer.data());
  }
  void send(const Bytes& message) {
    // Set on every send because the mode sticks to the stream, and a test may have switched it to
    // text for a ping.
    ws.binary(true);
    ws.write(asio::buffer(message));
  }
};

// A phone: connects from `from`, sends `request`, reads until the relay closes.
std::string fetch(unsigned short port, const std::string& request, const char* from = "127.0.0.1") {
  asio::io_context io;
  tcp::socket socket(io);
  socket.open(tcp::v4());
  // Port 0 lets the system pick the port; the bind is only there to choose the source address the
  // relay sees.
  socket.bind(tcp::endpoint(asio::ip::make_address(from), 0));
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  asio::write(socket, asio::buffer(request));
  std::string answer;
  boost::system::error_code ec;
  // The read runs until the stream ends, so an error is the normal outcome here. Taking it in `ec`
  // keeps it from throwing and leaves the bytes received so far in `answer`.
  asio::read(socket, asio::dynamic_buffer(answer), ec);
  return answer;
}

// Without a CRLF, find gives npos and the whole text comes back, so an empty answer yields an
// empty line.
std::string statusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// `kestrova-relay --state folder <args>` to its end; its exit status.
int runCommand(const std::string& folder, std::vector<std::string> args) {
  // The words reach a shell unquoted, so the folder and arguments must hold no spaces or shell
  // characters.
  std::string line = std::string(RELAY_BIN) + " --state " + folder + " --allow " + folder + "/allow";
  for (const auto& a : args) line += " " + a;
  int status = std::system((line + " 2>/dev/null").c_str());
  // -1 cannot be mistaken for an exit status, which lies between 0 and 255.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The folder is declared first because the relay is started on its path, and members are destroyed
// in reverse, so the relay goes before its folder does. Each test gets a new process, which is why
// stream numbers start at 1 again.
struct RelayProcessTest : ::testing::Test {
  test::TempFolder folder;
  RelayProcess relay{folder.path()};
};

TEST_F(RelayProcessTest, PipesAPhoneRequestThroughTheComputer) {
  EXPECT_EQ(statusLine(fetch(relay.port, "GET /health HTTP/1.1\r\nHost: r\r\n\r\n")), "HTTP/1.1 200 OK");
  EXPECT_EQ(statusLine(fetch(relay.port, "GET /m/home/ HTTP/1.1\r\n\r\n")), "HTTP/1.1 503 Service Unavailable");

  // The first key used for an id becomes its pin, which the impostor below runs into.
  Computer computer(relay.port, "id=home&key=" + kKey);
  ASSERT_FALSE(computer.error) << computer.error.message();
  computer.ws.text(true);
  computer.ws.write(asio::buffer(std::string("ping")));
  EXPECT_EQ(computer.next(), "pong");

  // fetch blocks until the relay closes the socket, so the phone needs its own thread while this
  // one plays the computer.
  std::thread phone([&] {
    std::string answer = fetch(relay.port, "GET /m/home/health?x=1 HTTP/1.1\r\nHost: relay.test\r\n\r\n");
    EXPECT_EQ(answer, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  });
  // Open carries the phone's address; the request head follows in a Data frame on the same stream,
  // with /m/home taken off the path.
  EXPECT_EQ(computer.next(), buildRelayFrame(RelayFrameType::Open, 1, "127.0.0.1"));
  EXPECT_EQ(computer.next(),
            buildRelayFrame(RelayFrameType::Data, 1, "GET /health?x=1 HTTP/1.1\r\nHost: relay.test\r\n\r\n"));
  computer.send(buildRelayFrame(RelayFrameType::Data, 1, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
  // Close makes the relay end the phone's connection. Without it fetch might not return and the
  // join would hang.
  computer.send(buildRelayFrame(RelayFrameType::Close, 1, ""));
  phone.join();

  // A stream closed before any byte of an answer is the relay's 502.
  std::thread silent([&] {
    EXPECT_EQ(statusLine(fetch(relay.port, "GET /m/home/ HTTP/1.1\r\n\r\n")), "HTTP/1.1 502 Bad Gateway");
  });
  EXPECT_EQ(parseRelayFrame(computer.next())->stream, 2u);
  // Takes the request head off the connection; left unread, it would turn up in the later read
  // that expects the close.
  computer.next();
  computer.send(buildRelayFrame(RelayFrameType::Close, 2, ""));
  silent.join();

  // Another key for a pinned id is refused; the pinned one replaces the first.
  Computer impostor(relay.port, "id=home&key=another-key-0123456789");
  EXPECT_EQ(impostor.answer.result_int(), 403);
  Computer newer(relay.port, "id=home&key=" + kKey);
  ASSERT_FALSE(newer.error);
  boost::system::error_code ec;
  beast::flat_buffer buffer;
  // Beast reports a close frame as an error of the read, and only then does reason() hold the
  // peer's code.
  computer.ws.read(buffer, ec);
  EXPECT_EQ(ec, websocket::error::closed);
  EXPECT_EQ(computer.ws.reason().code, websocket::close_code::going_away);

  EXPECT_EQ(relay.stop(), 0);
  buffer.clear();
  newer.ws.read(buffer, ec);
  EXPECT_EQ(newer.ws.reason().code, websocket::close_code::going_away);
  std::string log = relay.log();
  EXPECT_NE(log.find("computer home connected from 127.0.0.1"), std::string::npos) << log;
  EXPECT_NE(log.find("computer home replaced from 127.0.0.1"), std::string::npos) << log;
  // The key came in the computer's query and x=1 in a phone's, so neither query may reach the log.
  EXPECT_EQ(log.find(kKey), std::string::npos);
  EXPECT_EQ(log.find("x=1"), std::string::npos);
}

TEST_F(RelayProcessTest, AllowAndUnpinChangeTheRunningRelay) {
  const std::string office = "id=office&key=office-key-0123456789";
  // The temporary disconnects at the end of the statement, so no two of these computers are
  // connected at once by the test.
  EXPECT_EQ(Computer(relay.port, office).answer.result_int(), 403);
  EXPECT_EQ(runCommand(folder.path(), {"allow", "office"}), 0);
  EXPECT_EQ(runCommand(folder.path(), {"allow", "office"}), 0);  // once is enough
  // The lines already in the file stay as they were, and the repeated command adds no second
  // entry.
  EXPECT_EQ(readWholeFile(folder.path() + "/allow").content, "# test computers\nhome\noffice\n");
  EXPECT_EQ(Computer(relay.port, office).answer.result_int(), 101);

  const std::string otherKey = "id=office&key=other-key-0123456789";
  EXPECT_EQ(Computer(relay.port, otherKey).answer.result_int(), 403);
  EXPECT_EQ(runCommand(folder.path(), {"unpin", "office"}), 0);
  // Nothing is pinned any more, so a second unpin must report failure.
  EXPECT_NE(runCommand(folder.path(), {"unpin", "office"}), 0);
  // After the unpin the next key to arrive is pinned in its turn, which shuts out the one that
  // held the id before.
  EXPECT_EQ(Computer(relay.port, otherKey).answer.result_int(), 101);
  EXPECT_EQ(Computer(relay.port, office).answer.result_int(), 403);
}

TEST_F(RelayProcessTest, PipesBothWaysAfterAnUpgradeAndDropsAnOversizedComputer) {
  Computer computer(relay.port, "id=home&key=" + kKey);
  ASSERT_FALSE(computer.error);
  asio::io_context io;
  tcp::socket phone(io);
  phone.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), relay.port));
  // The phone uses a socket of its own instead of fetch because it has to write again after the
  // answer has begun.
  asio::write(phone, asio::buffer(std::string(
                         "GET /m/home/ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n")));
  computer.next();  // open
  EXPECT_EQ(computer.next(), buildRelayFrame(RelayFrameType::Data, 1,
                                             "GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n"));
  const std::string switching = "HTTP/1.1 101 Switching Protocols\r\n\r\n";
  computer.send(buildRelayFrame(RelayFrameType::Data, 1, switching));
  std::string heard(switching.size(), '\0');
  // Fills exactly the size of the expected head and returns, without waiting for the stream to
  // end.
  asio::read(phone, asio::buffer(heard));
  EXPECT_EQ(heard, switching);
  // No longer HTTP: after the 101 the bytes travel as they are, still on stream 1.
  asio::write(phone, asio::buffer(std::string("after the upgrade")));
  EXPECT_EQ(computer.next(), buildRelayFrame(RelayFrameType::Data, 1, "after the upgrade"));

  // A message over 4 MiB ends the computer, and with it the phone's stream.
  boost::system::error_code ec;
  // 4 × 1024 × 1024 = 4194304, so this is one byte too many. The relay may drop the connection
  // during the write, hence the error argument, whose value is not checked.
  computer.ws.write(asio::buffer(std::string(4194305, 'x')), ec);
  beast::flat_buffer buffer;
  computer.ws.read(buffer, ec);
  EXPECT_TRUE(ec);
  std::string rest;
  asio::read(phone, asio::dynamic_buffer(rest), ec);
  EXPECT_EQ(ec, asio::error::eof);
  // The line is written by another process in its own time, so the test waits for it instead of
  // reading the log once.
  EXPECT_TRUE(relay.waitForLog("computer home gone")) << relay.log();
}

TEST_F(RelayProcessTest, ALongAnswerArrivesWholeBeforeTheClose) {
  Computer computer(relay.port, "id=home&key=" + kKey);
  ASSERT_FALSE(computer.error);
  // The phone's thread reads this by reference, so it must not change before the join.
  std::string expected = "HTTP/1.1 200 OK\r\nContent-Length: 2400000\r\n\r\n";
  std::thread phone([&] {
    std::string answer = fetch(relay.port, "GET /m/home/big HTTP/1.1\r\n\r\n");
    EXPECT_EQ(answer.size(), expected.size() + 2400000);
    EXPECT_EQ(answer.substr(0, expected.size()), expected);
  });
  computer.next();
  computer.next();
  computer.send(buildRelayFrame(RelayFrameType::Data, 1, expected));
  // 40 × 60000 = 2400000 bytes, the announced length. Close follows at once, so the relay must
  // deliver what it still has queued before it ends the phone's connection.
  for (int i = 0; i < 40; ++i) computer.send(buildRelayFrame(RelayFrameType::Data, 1, std::string(60000, 'a' + i % 26)));
  computer.send(buildRelayFrame(RelayFrameType::Close, 1, ""));
  phone.join();
}

// A broken pins file keeps the relay from starting.
TEST(RelayProcessStart, RefusesAnUnreadablePinsFile) {
  test::TempFolder folder;
  // The temporary stream is flushed and closed at the end of the statement, before the relay
  // starts.
  std::ofstream(folder.path() + "/pins.json") << "{broken";
  EXPECT_EQ(runCommand(folder.path(), {"--plain", "--listen", "127.0.0.1:0"}), 1);
}

TEST_F(RelayProcessTest, LimitsOpenPhonesPerAddress) {
  Computer computer(relay.port, "id=home&key=" + kKey);
  ASSERT_FALSE(computer.error);
  asio::io_context io;
  // Holds the sockets open, since only open phones count towards the limit.
  std::vector<tcp::socket> phones;
  auto open = [&](const char* from) {
    tcp::socket& socket = phones.emplace_back(io);
    socket.open(tcp::v4());
    socket.bind(tcp::endpoint(asio::ip::make_address(from), 0));
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), relay.port));
    asio::write(socket, asio::buffer(std::string("GET /m/home/ HTTP/1.1\r\n\r\n")));
    // Waiting for both frames shows that the relay has taken this phone in before the next one
    // connects.
    computer.next();  // open
    computer.next();  // head
  };
  for (int i = 0; i < 32; ++i) open("127.0.0.2");
  EXPECT_EQ(statusLine(fetch(relay.port, "GET /m/home/ HTTP/1.1\r\n\r\n", "127.0.0.2")),
            "HTTP/1.1 429 Too Many Requests");
  open("127.0.0.3");
  EXPECT_EQ(statusLine(fetch(relay.port, "GET /m/home/ HTTP/1.1\r\n\r\n", "127.0.0.2")),
            "HTTP/1.1 429 Too Many Requests");
  std::string log = relay.log();
  ASSERT_NE(log.find("limit hit for 127.0.0.2"), std::string::npos) << log;
  // The first and last match are the same, so two refusals left one line.
  EXPECT_EQ(log.find("limit hit for 127.0.0.2"), log.rfind("limit hit for 127.0.0.2"));  // once a minute
  EXPECT_EQ(log.find("127.0.0.3"), std::string::npos);
}

// Either `error` is set and the rest is empty, or the handshake succeeded and `error` is empty.
struct TlsAnswer {
  std::string alpn;
  std::string answer;
  std::string error;
};

// GET /health over TLS, trusting only `caPem` and offering h2 before
// http/1.1.
TlsAnswer fetchTls(unsigned short port, const std::string& caPem) {
  TlsAnswer out;
  asio::io_context io;
  asio::ssl::context context(asio::ssl::context::tls_client);
  context.add_certificate_authority(asio::buffer(caPem));
  // Without this a client context accepts any certificate, and the checks against the wrong CA
  // could not fail.
  context.set_verify_mode(asio::ssl::verify_peer);
  // ALPN's wire form: each name follows a byte with its length, here 2 for h2 and 8 for http/1.1.
  static const unsigned char kOffer[] = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  SSL_CTX_set_alpn_protos(context.native_handle(), kOffer, sizeof kOffer);
  asio::ssl::stream<tcp::socket> stream(io, context);
  SSL_set_tlsext_host_name(stream.native_handle(), "relay.test");
  stream.set_verify_callback(asio::ssl::host_name_verification("relay.test"));
  boost::system::error_code ec;
  stream.lowest_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  if (!ec) stream.handshake(asio::ssl::stream_base::client, ec);
  if (ec) {
    out.error = ec.message();
    return out;
  }
  const unsigned char* alpn = nullptr;
  unsigned int alpnLength = 0;
  // The name stays in OpenSSL's memory and has no terminating zero, so it is copied by length.
  SSL_get0_alpn_selected(stream.native_handle(), &alpn, &alpnLength);
  out.alpn.assign(reinterpret_cast<const char*>(alpn), alpnLength);
  asio::write(stream, asio::buffer(std::string("GET /health HTTP/1.1\r\nHost: relay.test\r\n\r\n")));
  asio::read(stream, asio::dynamic_buffer(out.answer), ec);
  return out;
}

void writePair(const std::string& folder, const test::TestKeyPair& pair) {
  std::ofstream(folder + "/cert.pem") << pair.certificatePem;
  std::ofstream(folder + "/key.pem") << pair.privateKeyPem;
}

TEST(RelayProcessTls, ServesHttp11AndReloadsCertificatesOnHangup) {
  test::TempFolder folder;
  // Two CAs show which certificate is being served: a client that trusts one rejects the other's.
  test::TestCA first("First CA"), second("Second CA");
  writePair(folder.path(), first.issue("relay.test"));
  RelayProcess relay(folder.path(), {"--cert", folder.path() + "/cert.pem", "--key", folder.path() + "/key.pem"});
  ASSERT_NE(relay.port, 0);

  TlsAnswer before = fetchTls(relay.port, first.certificatePem());
  EXPECT_EQ(before.error, "");
  EXPECT_EQ(before.alpn, "http/1.1");
  EXPECT_EQ(statusLine(before.answer), "HTTP/1.1 200 OK");

  writePair(folder.path(), second.issue("relay.test"));
  kill(relay.pid(), SIGHUP);
  // The signal returns before the relay has acted on it; connecting without this wait could still
  // meet the old certificate.
  ASSERT_TRUE(relay.waitForLog("certificates reloaded")) << relay.log();
  EXPECT_NE(fetchTls(relay.port, first.certificatePem()).error, "");
  EXPECT_EQ(statusLine(fetchTls(relay.port, second.certificatePem()).answer), "HTTP/1.1 200 OK");

  // A pair that does not load leaves the last good one in place.
  std::ofstream(folder.path() + "/key.pem") << "not a key";
  kill(relay.pid(), SIGHUP);
  // This text does not contain "certificates reloaded", so the earlier line cannot satisfy the
  // wait.
  ASSERT_TRUE(relay.waitForLog("certificates not reloaded")) << relay.log();
  EXPECT_EQ(statusLine(fetchTls(relay.port, second.certificatePem()).answer), "HTTP/1.1 200 OK");
  EXPECT_EQ(relay.stop(), 0);
}

}  // namespace
}  // namespace kestrova
