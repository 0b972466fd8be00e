// The whole way from anywhere, over real sockets and processes: the
// program's relay client keeps a WebSocket to a real kestrova-relay, which
// hands it phones as streams; the streams reach the real loopback listener
// and routes. Also a relay that goes away and comes back, and other
// connections that claim to be this computer.
#include <gtest/gtest.h>

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json/parse.hpp>
#include <chrono>
#include <fstream>
#include <thread>

#include "access/pairing.h"
#include "app/phone_stack.h"
#include "base/io_runtime.h"
#include "platform/linux/relay_socket_beast.h"
#include "platform/linux/transport_asio.h"
#include "server/hub.h"
#include "tests/support/eventually.h"
#include "tests/support/loopback_phones.h"
#include "tests/support/memory_preferences.h"
#include "tests/support/relay_client.h"
#include "tests/support/relay_process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/ws_test_client.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

using test::eventually;

class RelayChain : public ::testing::Test {
 protected:
  void SetUp() override {
    relayFolder = folder.path() + "/relay";
    std::filesystem::create_directories(relayFolder);
    relay = std::make_unique<test::RelayProcess>(relayFolder);
    ASSERT_NE(relay->port, 0);
    startStack();
  }
  void TearDown() override {
    if (stack) stack->stop();
    io.stop();
  }

  void startStack() {
    const std::string support = folder.path() + "/support";
    std::filesystem::create_directories(support);
    std::ofstream(support + "/relay.json")
        << R"({"id":"home","key":")" << test::RelayProcess::kKey << R"(","host":"127.0.0.1:)"
        << relay->port << "\"}";
    PhoneStack::Environment env = test::loopbackPhones(support, io, transport, prefs);
    env.relayPort = 0;  // any free port for the relayed listener
    env.makeRelaySocket = [this] { return makeBeastRelaySocket(io.context()); };
    std::shared_ptr<Sequence> main = env.main;
    stack = std::make_unique<PhoneStack>(std::move(env));
    test::runOn(*main, [&] {
      stack->load();
      EXPECT_FALSE(stack->listen({"127.0.0.1"}, 0));
      stack->startRelay();
    });
  }

  test::TempFolder folder;
  std::string relayFolder;
  std::unique_ptr<test::RelayProcess> relay;
  IoRuntime io{2};
  AsioTransport transport{io.context()};
  test::MemoryPreferences prefs;
  std::unique_ptr<PhoneStack> stack;
};

std::string healthThroughRelay(std::uint16_t port, const std::string& key) {
  std::string answer = test::WsTestClient(port).request("GET /m/home/health?k=" + key + " HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  return answer.substr(0, answer.find("\r\n")) + " " + answer.substr(answer.find("\r\n\r\n") + 4);
}

TEST_F(RelayChain, PhonesAwayFromHomeReachThePagesAndTheWebSocket) {
  ASSERT_TRUE(eventually([&] { return stack->relayUp(); })) << relay->log();
  const std::string key = stack->pairing()->ownerToken();

  std::string health = test::WsTestClient(relay->port).request(
      "GET /m/home/health?k=" + key + " HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  EXPECT_EQ(health.substr(0, 15), "HTTP/1.1 200 OK") << health;
  EXPECT_EQ(health.substr(health.find("\r\n\r\n") + 4), "ok");

  std::string moved = test::WsTestClient(relay->port).request(
      "GET /m/home?k=" + key + " HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  EXPECT_EQ(moved.substr(0, 12), "HTTP/1.1 308") << moved;

  test::WsTestClient phone(relay->port);
  ASSERT_NE(phone.upgrade("/m/home/ws?k=" + key).find("101 Switching Protocols"), std::string::npos);
  auto hello = phone.nextText();
  ASSERT_TRUE(hello);
  EXPECT_NE(hello->find(R"("t":"hello")"), std::string::npos);
  phone.sendText(R"({"t":"ping"})");
  EXPECT_TRUE(phone.nextStartingWith(R"({"t":"pong")"));
  auto viewers = stack->hub()->clients();
  ASSERT_EQ(viewers.size(), 1u);
  EXPECT_TRUE(viewers[0]->viaRelay);
  EXPECT_TRUE(viewers[0]->secure);
}

TEST_F(RelayChain, ARelayThatGoesAwayIsFoundAgain) {
  ASSERT_TRUE(eventually([&] { return stack->relayUp(); })) << relay->log();
  test::WsTestClient phone(relay->port);
  ASSERT_NE(phone.upgrade("/m/home/ws?k=" + stack->pairing()->ownerToken()).find("101"),
            std::string::npos);
  ASSERT_TRUE(phone.nextText());
  const auto port = relay->port;
  relay.reset();
  ASSERT_TRUE(eventually([&] { return !stack->relayUp(); }));
  // Every relayed connection ends with the relay.
  ASSERT_TRUE(eventually([&] { return stack->hub()->clients().empty(); }));
  relay = std::make_unique<test::RelayProcess>(relayFolder, std::vector<std::string>{"--plain"}, port);
  ASSERT_TRUE(eventually([&] { return stack->relayUp(); }, 20s)) << relay->log();
}

// Relayed phones are counted by the address the relay saw them at, not all
// as this computer's loopback peer.
TEST_F(RelayChain, RelayedGuestsAreToldApartByTheirOwnAddresses) {
  ASSERT_TRUE(eventually([&] { return stack->relayUp(); })) << relay->log();
  auto pair = [&](const std::string& from, const std::string& code) {
    return test::WsTestClient(relay->port, 10, from)
        .request("POST /m/home/pair HTTP/1.1\r\nHost: 127.0.0.1\r\n",
                 R"({"code":")" + code + R"(","name":"Guest )" + from + R"("})");
  };
  auto freshCode = [&](const std::string& used) {
    std::string code;
    EXPECT_TRUE(eventually([&] {
      code = stack->pairing()->code();
      return code.size() == 6 && code != used;
    }));
    return code;
  };

  // Two guests have a request waiting at once: one per address.
  std::string code = freshCode("");
  ASSERT_EQ(pair("127.0.0.2", code).substr(0, 15), "HTTP/1.1 200 OK");
  code = freshCode(code);
  ASSERT_EQ(pair("127.0.0.3", code).substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_EQ(stack->pairing()->pendingRequests().size(), 2u);

  // Wrong codes from one lock out that one alone.
  std::vector<std::thread> guesses;
  std::vector<std::string> answers(Pairing::wrongCodesBeforeLock);
  const std::string wrong = code == "000000" ? "111111" : "000000";
  for (int i = 0; i < Pairing::wrongCodesBeforeLock; ++i) {
    guesses.emplace_back([&, i] { answers[i] = pair("127.0.0.2", wrong); });
  }
  for (auto& guess : guesses) guess.join();
  EXPECT_NE(pair("127.0.0.2", wrong).find("Too many tries."), std::string::npos);
  code = freshCode(code);
  EXPECT_EQ(pair("127.0.0.3", code).substr(0, 15), "HTTP/1.1 200 OK");
}

// Another program that has this computer's id but another key is refused,
// again at each attempt, and the computer stays connected and reachable.
TEST_F(RelayChain, AnotherKeyForThisIdIsRefusedAndTheComputerStays) {
  ASSERT_TRUE(eventually([&] { return stack->relayUp(); })) << relay->log();
  test::RelayClient impostor(io, transport,
                             test::homeAt("127.0.0.1:" + std::to_string(relay->port), "another-key-0123456789"), 9);
  ASSERT_TRUE(relay->waitForLog("computer home refused from 127.0.0.1: wrong key", 2)) << relay->log();
  // Both attempts failed at the client too.
  EXPECT_TRUE(eventually([&] { return impostor.backoff() >= 4.0; }));
  EXPECT_FALSE(impostor.connected());
  EXPECT_TRUE(stack->relayUp());
  EXPECT_EQ(healthThroughRelay(relay->port, stack->pairing()->ownerToken()), "HTTP/1.1 200 OK ok");
  EXPECT_EQ(relay->log().find("replaced"), std::string::npos) << relay->log();
}

// The relay serves a computer's newest connection and closes the older one,
// streams and all. A connection with this computer's id and key (as a
// program that changed networks makes before the relay has noticed its old
// one is dead) takes over from the program; the program, dropped, comes back
// at its next attempt and is the newest in turn.
TEST_F(RelayChain, TheNewestConnectionOfTheComputerServes) {
  namespace beast = boost::beast;
  ASSERT_TRUE(eventually([&] { return stack->relayUp(); })) << relay->log();
  test::WsTestClient viewer(relay->port);
  ASSERT_NE(viewer.upgrade("/m/home/ws?k=" + stack->pairing()->ownerToken()).find("101"), std::string::npos);
  ASSERT_TRUE(viewer.nextText());
  ASSERT_TRUE(eventually([&] { return stack->hub()->clients().size() == 1; }));

  boost::asio::io_context context;
  beast::websocket::stream<beast::tcp_stream> other(context);
  other.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), relay->port});
  other.next_layer().expires_after(10s);
  beast::websocket::response_type answer;
  other.handshake(answer, "127.0.0.1", std::string("/mac?id=home&key=") + test::RelayProcess::kKey);
  EXPECT_EQ(answer.result_int(), 101);
  EXPECT_TRUE(eventually([&] { return !stack->relayUp(); }));
  // The stream of the replaced connection ends with it.
  EXPECT_TRUE(eventually([&] { return stack->hub()->clients().empty(); }));

  ASSERT_TRUE(eventually([&] { return stack->relayUp(); })) << relay->log();
  beast::flat_buffer buffer;
  boost::system::error_code ec;
  other.read(buffer, ec);
  EXPECT_EQ(ec, beast::websocket::error::closed) << ec.message();
  EXPECT_EQ(other.reason().code, beast::websocket::close_code::going_away);
  EXPECT_EQ(healthThroughRelay(relay->port, stack->pairing()->ownerToken()), "HTTP/1.1 200 OK ok");
  EXPECT_TRUE(relay->waitForLog("computer home replaced from 127.0.0.1", 2)) << relay->log();
}

}  // namespace
}  // namespace kestrova
