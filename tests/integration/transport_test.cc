// The listeners and connections over real loopback sockets: plain, relayed
// and TLS, HTTP answers and WebSocket frames, and listener start failures.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "base/io_runtime.h"
#include "platform/linux/transport_asio.h"
#include "server/phone_server.h"
#include "server/ws_frame.h"
#include "tests/integration/tls_test_identity.h"
#include "tests/support/memory_preferences.h"
#include "tests/support/ws_test_frames.h"

namespace kestrova {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Answers each request with the connection's facts; "/ws" upgrades and then
// echoes every frame back as text.
class EchoHandler final : public WebClientHandler {
 public:
  void handleHTTP(const std::shared_ptr<WebClient>& client, std::string header, Bytes) override {
    // rfind with position 0 is a prefix test, and the trailing space keeps paths such as "/wsx"
    // from matching.
    if (header.rfind("GET /ws ", 0) == 0) {
      // Set before returning, because the client may send frames right behind the request and
      // those bytes must no longer be read as HTTP.
      client->upgraded = true;
      client->sendRaw("HTTP/1.1 101 Switching Protocols\r\n\r\n");
      return;
    }
    client->reply("200 OK", std::string(R"({"secure":)") + (client->secure ? "true" : "false") +
                                R"(,"relay":)" + (client->viaRelay ? "true" : "false") + "}");
  }
  void handleFrame(const std::shared_ptr<WebClient>& client, std::uint8_t opcode,
                   Bytes payload) override {
    // The opcode goes into the text so that a test can see it: a binary frame "ab" comes back as
    // the text frame "2:ab".
    client->sendText(std::to_string(opcode) + ":" + payload);
  }
};

class TransportTest : public ::testing::Test {
 protected:
  TransportTest() {
    PhoneServer::Dependencies deps;
    deps.transport = &transport;
    deps.hub = hub;
    deps.handler = std::make_shared<EchoHandler>();
    deps.makeQueue = [this] { return io.makeStrand(); };
    deps.clock = &systemClock();
    server = std::make_unique<PhoneServer>(std::move(deps));
  }
  // Listeners are cancelled first and the runtime is stopped before any member is destroyed, so no
  // handler is left running on a server or hub that has gone.
  ~TransportTest() override {
    for (auto& l : server->listeners()) l->cancel();
    io.stop();
  }

  // Reads until the server closes the connection.
  template <typename Stream>
  static std::string readAll(Stream& s) {
    std::string out;
    char buf[4096];
    boost::system::error_code ec;
    for (;;) {
      // The bytes are appended before the error is checked, so data that arrives with the final
      // result is kept. Any error ends the loop, and end of stream is the usual one.
      std::size_t n = s.read_some(asio::buffer(buf), ec);
      out.append(buf, n);
      if (ec) break;
    }
    return out;
  }

  // Connections are released on the runtime's threads some time after the client sees the close,
  // so the count is polled for up to five seconds.
  void waitUntilNothingHeld() {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (hub->heldCount() != 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(hub->heldCount(), 0u);
  }

  IoRuntime io{2};
  AsioTransport transport{io.context()};
  std::shared_ptr<Sequence> main = io.makeStrand();
  test::MemoryPreferences prefs;
  std::shared_ptr<Hub> hub = std::make_shared<Hub>(main, prefs, systemClock());
  std::unique_ptr<PhoneServer> server;
  // Never run: the client sockets use blocking calls only, and the context is there because a
  // socket needs one.
  asio::io_context client;
};

TEST_F(TransportTest, PlainAndRelayListenersAnswerAndClose) {
  // start() returns an error or nothing, so false means success. Port 0 lets the system choose a
  // free port, which is why the test asks the listener for it.
  ASSERT_FALSE(server->start({"127.0.0.1"}, 0));
  ASSERT_EQ(server->listeners().size(), 2u);
  EXPECT_EQ(server->listeners()[1]->port(), kRelayLocalPort);

  struct Case {
    std::uint16_t port;
    const char* facts;
  };
  // Relayed is the listener a connection came through, not its address.
  for (Case c : {Case{server->listeners()[0]->port(), R"({"secure":false,"relay":false})"},
                 Case{kRelayLocalPort, R"({"secure":true,"relay":true})"}}) {
    tcp::socket s(client);
    s.connect({asio::ip::make_address("127.0.0.1"), c.port});
    asio::write(s, asio::buffer(std::string("GET / HTTP/1.1\r\nHost: x\r\n\r\n")));
    // Returns only once the server closes, so this also checks that a plain answer ends the
    // connection.
    std::string answer = readAll(s);
    EXPECT_NE(answer.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << answer;
    EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), c.facts);
  }
  waitUntilNothingHeld();
}

TEST_F(TransportTest, WebSocketFramesBothWays) {
  ASSERT_FALSE(server->start({"127.0.0.1"}, 0));
  tcp::socket s(client);
  s.connect({asio::ip::make_address("127.0.0.1"), server->listeners()[0]->port()});
  // Longer than 65,535 bytes, so the frame header has to use the 64-bit length form in both
  // directions.
  std::string big(70'000, 'k');
  // The upgrade request and both frames go out in one write, so the server must keep what follows
  // the header and parse it as frames.
  asio::write(s, asio::buffer("GET /ws HTTP/1.1\r\n\r\n" + test::maskedFrame(1, "one") +
                              test::maskedFrame(2, big)));
  const std::string head = "HTTP/1.1 101 Switching Protocols\r\n\r\n";
  std::string expected = head + serializeFrame(1, "1:one") + serializeFrame(1, "2:" + big);
  // The connection stays open after the echoes, so the test reads exactly the expected number of
  // bytes; readAll() would wait for a close that does not come.
  std::string got(expected.size(), '\0');
  asio::read(s, asio::buffer(got.data(), got.size()));
  // Compared inside EXPECT_TRUE so that a mismatch does not print 70,000 characters.
  EXPECT_TRUE(got == expected);
  EXPECT_EQ(hub->heldCount(), 1u);
  s.close();
  waitUntilNothingHeld();
}

TEST_F(TransportTest, SecureListenerStartsOnceAndServesTls) {
  auto identity = std::make_shared<TlsIdentity>(test::makeSelfSignedIdentity());
  ASSERT_FALSE(server->startSecure("127.0.0.1", "box.tail1.ts.net", identity));
  ASSERT_FALSE(server->startSecure("127.0.0.1", "box.tail1.ts.net", identity));
  EXPECT_TRUE(server->secureStarted());
  ASSERT_EQ(server->listeners().size(), 1u);
  EXPECT_EQ(server->listeners()[0]->port(), kSecurePort);
  EXPECT_EQ(server->secureBases()->redirectFor("127.0.0.1"), "https://box.tail1.ts.net:9249");
  EXPECT_EQ(server->secureBases()->redirectFor("127.0.0.2"), "");

  asio::ssl::context ctx(asio::ssl::context::tls_client);
  ctx.set_verify_mode(asio::ssl::verify_none);
  asio::ssl::stream<tcp::socket> s(client, ctx);
  s.next_layer().connect({asio::ip::make_address("127.0.0.1"), kSecurePort});
  s.handshake(asio::ssl::stream_base::client);
  asio::write(s, asio::buffer(std::string("GET / HTTP/1.1\r\n\r\n")));
  std::string answer = readAll(s);
  EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), R"({"secure":true,"relay":false})");
  waitUntilNothingHeld();
}

TEST_F(TransportTest, FailedStartKeepsEarlierListenersAndSkipsTheRelay) {
  // 203.0.113.1 belongs to no interface here, so it cannot be bound.
  auto error = server->start({"127.0.0.1", "203.0.113.1"}, 0);
  ASSERT_TRUE(error);
  EXPECT_FALSE(error->description.empty());
  // The first address stays bound although the second failed. One listener also means that no
  // relay was started, since a full start with one address gives two.
  ASSERT_EQ(server->listeners().size(), 1u);
  tcp::socket s(client);
  s.connect({asio::ip::make_address("127.0.0.1"), server->listeners()[0]->port()});
  asio::write(s, asio::buffer(std::string("GET / HTTP/1.1\r\n\r\n")));
  EXPECT_NE(readAll(s).find("200 OK"), std::string::npos);

  auto secureError = server->startSecure(
      "203.0.113.1", "h.ts.net", std::make_shared<TlsIdentity>(test::makeSelfSignedIdentity()));
  EXPECT_TRUE(secureError);
  // A failed bind must not mark the secure listener as started, or a later attempt would be taken
  // for a repeat and skipped.
  EXPECT_FALSE(server->secureStarted());
}

}  // namespace
}  // namespace kestrova

namespace kestrova {
namespace {

// Waits for a condition set on the io threads.
template <typename Probe>
bool eventually(Probe probe) {
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!probe()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

TEST(OutgoingConnection, SendsQueuedBeforeItIsUpArriveAndFinishWritesThemAll) {
  IoRuntime io{2};
  AsioTransport transport{io.context()};
  std::optional<NetError> error;
  auto listener = transport.listen({"127.0.0.1", 0, nullptr}, error);
  ASSERT_TRUE(listener);
  std::mutex lock;
  std::string received;
  bool ended = false;
  auto queue = io.makeStrand();
  std::shared_ptr<Connection> accepted;
  std::function<void()> readMore;
  listener->start(
      [&](std::shared_ptr<Connection> connection) {
        accepted = connection;
        connection->start(queue, [](ConnectionState, std::optional<NetError>) {});
        readMore = [&] {
          accepted->receive(1, 65536, [&](Bytes data, bool complete, std::optional<NetError> e) {
            std::lock_guard guard(lock);
            received += data;
            if (complete || e) {
              ended = true;
              return;
            }
            queue->post(readMore);
          });
        };
        queue->post(readMore);
      },
      [](NetError) {});

  auto out = transport.connect("127.0.0.1", listener->port());
  std::vector<ConnectionState> states;
  auto outQueue = io.makeStrand();
  // Written before the connection is up, in order, then ended only once all are out.
  const std::string big(3'000'000, 'b');
  out->send("first ", nullptr);
  out->send(big, nullptr);
  out->start(outQueue, [&](ConnectionState state, std::optional<NetError>) {
    std::lock_guard guard(lock);
    states.push_back(state);
  });
  out->send(" last", nullptr);
  out->finish();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard guard(lock);
    return ended;
  }));
  {
    std::lock_guard guard(lock);
    EXPECT_TRUE(received == "first " + big + " last");
    EXPECT_EQ(states, (std::vector<ConnectionState>{ConnectionState::Ready, ConnectionState::Cancelled}));
  }

  // Nobody listening: one failure.
  const std::uint16_t closed = listener->port();
  listener->cancel();
  ASSERT_TRUE(eventually([&] {
    asio::io_context probe;
    tcp::socket s(probe);
    boost::system::error_code ec;
    s.connect({asio::ip::make_address("127.0.0.1"), closed}, ec);
    return static_cast<bool>(ec);
  }));
  auto refused = transport.connect("127.0.0.1", closed);
  std::vector<ConnectionState> refusedStates;
  refused->start(outQueue, [&](ConnectionState state, std::optional<NetError>) {
    std::lock_guard guard(lock);
    refusedStates.push_back(state);
  });
  ASSERT_TRUE(eventually([&] {
    std::lock_guard guard(lock);
    return !refusedStates.empty();
  }));
  std::this_thread::sleep_for(50ms);
  {
    std::lock_guard guard(lock);
    EXPECT_EQ(refusedStates, std::vector<ConnectionState>{ConnectionState::Failed});
  }
  // A failed connection, like any other, lives until it is cancelled.
  refused->cancel();
  if (accepted) accepted->cancel();
  io.stop();
}

}  // namespace
}  // namespace kestrova
