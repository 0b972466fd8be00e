// The program's relay client with the real Beast socket against a relay the
// test plays, frame by frame, and the program's real loopback listener and
// routes behind it: what the program sends back for each kind of phone, and
// how it takes a relay that goes away or is no relay at all.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <functional>
#include <thread>

#include "access/pairing.h"
#include "app/phone_stack.h"
#include "base/io_runtime.h"
#include "platform/linux/transport_asio.h"
#include "reach/relay_frame.h"
#include "server/hub.h"
#include "server/ws_frame.h"
#include "tests/support/eventually.h"
#include "tests/support/loopback_phones.h"
#include "tests/support/memory_preferences.h"
#include "tests/support/relay_client.h"
#include "tests/support/scripted_relay.h"
#include "tests/support/temp_folder.h"
#include "tests/support/ws_test_frames.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

const std::string kKey = "home-key-0123456789_-";

using test::eventually;

Bytes frame(RelayFrameType type, std::uint32_t id, std::string_view payload = {}) {
  return buildRelayFrame(type, id, payload);
}

// What the program sent on one stream: its data frames' payloads joined, and
// whether its close frame came.
struct Heard {
  Bytes data;
  bool closed = false;
};

// Reads the program's frames for stream `id` until `enough` holds for the
// bytes so far or the stream's close frame came. Every frame must be a data
// frame for `id` of at most 60,000 payload bytes, or its empty close frame.
Heard hear(test::ScriptedRelay& relay, std::uint32_t id, const std::function<bool(const Bytes&)>& enough) {
  Heard heard;
  const Bytes dataHeader = frame(RelayFrameType::Data, id);
  while (!heard.closed && !enough(heard.data)) {
    auto message = relay.nextBinary();
    if (!message) {
      ADD_FAILURE() << "stream " << id << " went quiet after " << heard.data.size() << " bytes";
      return heard;
    }
    if (*message == frame(RelayFrameType::Close, id)) {
      heard.closed = true;
    } else if (message->compare(0, 5, dataHeader) == 0 && message->size() > 5 && message->size() <= 60'005) {
      heard.data += message->substr(5);
    } else {
      ADD_FAILURE() << "not a frame of stream " << id << ": type " << int(std::uint8_t((*message)[0]))
                    << ", " << message->size() << " bytes";
      return heard;
    }
  }
  return heard;
}

// The head and the WebSocket frames that follow it, once a whole frame came.
bool headAndFrame(const Bytes& data) {
  std::size_t end = data.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  return scanFrame(std::string_view(data).substr(end + 4)).status == FrameScan::Status::Ready;
}

// The text frames (opcode 1) at the front of `data`, taken off it.
std::vector<std::string> texts(Bytes& data) {
  std::vector<std::string> out;
  for (;;) {
    FrameScan scan = scanFrame(data);
    if (scan.status != FrameScan::Status::Ready) return out;
    if (scan.opcode == 1) out.push_back(framePayload(data, scan));
    data.erase(0, scan.frameSize());
  }
}

const std::string kUpgradeHead =
    "HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
    "User-Agent: Mozilla/5.0 (Linux; Android 14)\r\n\r\n";
const std::string kSwitching =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";

class ScriptedRelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PhoneStack::Environment env = test::loopbackPhones(folder.path(), io, transport, prefs);
    env.relayPort = 0;  // any free port for the relayed listener
    main = env.main;
    stack = std::make_unique<PhoneStack>(std::move(env));
    test::runOn(*main, [&] {
      stack->load();
      EXPECT_FALSE(stack->listen({"127.0.0.1"}, 0));
    });
    ownerToken = stack->pairing()->ownerToken();
  }
  void TearDown() override {
    client.reset();
    test::runOn(*main, [&] { stack->stop(); });
    io.stop();
  }

  // The client for `script`, its streams going to `localPort`.
  void connectTo(test::ScriptedRelay& script, std::uint16_t localPort) {
    client = std::make_unique<test::RelayClient>(
        io, transport, test::homeAt("127.0.0.1:" + std::to_string(script.port()), kKey), localPort);
  }

  std::size_t viewers() {
    std::size_t count = 0;
    test::runOn(*main, [&] { count = stack->hub()->clients().size(); });
    return count;
  }

  test::TempFolder folder;
  IoRuntime io{2};
  AsioTransport transport{io.context()};
  test::MemoryPreferences prefs;
  std::shared_ptr<Sequence> main;
  std::unique_ptr<PhoneStack> stack;
  std::string ownerToken;
  test::ScriptedRelay relay;
  std::unique_ptr<test::RelayClient> client;
};

TEST_F(ScriptedRelayTest, EachPhoneGetsTheBytesOfItsOwnStream) {
  connectTo(relay, stack->server().relayPort());
  EXPECT_EQ(relay.nextComputer(), "/mac?id=home&key=" + kKey);
  ASSERT_TRUE(eventually([&] { return client->connected(); }));

  // A page: the answer whole, then the one close frame.
  relay.send(frame(RelayFrameType::Open, 1, "127.0.0.1"));
  relay.send(frame(RelayFrameType::Data, 1, "GET /health?k=" + ownerToken + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  Heard page = hear(relay, 1, [](const Bytes&) { return false; });
  EXPECT_EQ(page.data,
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nConnection: close\r\n"
            "Cache-Control: no-store\r\n\r\nok");
  EXPECT_TRUE(page.closed);

  // A WebSocket: the 101, "hello", and "pong" for a "ping"; the phone's
  // WebSocket close ends the stream with its one close frame.
  relay.send(frame(RelayFrameType::Open, 2, "127.0.0.1"));
  relay.send(frame(RelayFrameType::Data, 2, "GET /ws?k=" + ownerToken + " " + kUpgradeHead));
  Heard upgrade = hear(relay, 2, headAndFrame);
  ASSERT_FALSE(upgrade.closed);
  ASSERT_EQ(upgrade.data.substr(0, kSwitching.size()), kSwitching);
  Bytes frames = upgrade.data.substr(kSwitching.size());
  auto first = texts(frames);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first[0].rfind(R"({"t":"hello")", 0), 0u) << first[0];
  EXPECT_EQ(viewers(), 1u);

  relay.send(frame(RelayFrameType::Data, 2, test::maskedFrame(1, R"({"t":"ping"})")));
  bool ponged = false;
  while (!ponged) {
    Heard more = hear(relay, 2, [](const Bytes& d) { return !d.empty(); });
    ASSERT_FALSE(more.closed);
    frames += more.data;
    for (const auto& text : texts(frames)) ponged = ponged || text.rfind(R"({"t":"pong")", 0) == 0;
  }

  relay.send(frame(RelayFrameType::Data, 2, test::maskedFrame(8, std::string("\x03\xe8", 2))));
  EXPECT_TRUE(hear(relay, 2, [](const Bytes&) { return false; }).closed);
  EXPECT_TRUE(eventually([&] { return viewers() == 0; }));

  // A phone that goes away: the relay's close ends the loopback connection
  // and the viewer with it, and nothing comes back for that stream.
  relay.send(frame(RelayFrameType::Open, 3, "127.0.0.1"));
  relay.send(frame(RelayFrameType::Data, 3, "GET /ws?k=" + ownerToken + " " + kUpgradeHead));
  ASSERT_FALSE(hear(relay, 3, headAndFrame).closed);
  ASSERT_TRUE(eventually([&] { return viewers() == 1; }));
  relay.send(frame(RelayFrameType::Close, 3));
  ASSERT_TRUE(eventually([&] { return viewers() == 0; }));
  EXPECT_EQ(client->streams(), 0u);

  relay.send(frame(RelayFrameType::Open, 4, "127.0.0.1"));
  relay.send(frame(RelayFrameType::Data, 4, "GET /health?k=" + ownerToken + " HTTP/1.1\r\n\r\n"));
  // Bytes of stream 3 sent before its close was read may still be on the
  // way; after the first of stream 4, none.
  Bytes later;
  for (;;) {
    auto message = relay.nextBinary();
    ASSERT_TRUE(message);
    ASSERT_NE(*message, frame(RelayFrameType::Close, 3));
    if (message->compare(0, 5, frame(RelayFrameType::Data, 4)) == 0) {
      later = message->substr(5);
      break;
    }
    ASSERT_EQ(message->compare(0, 5, frame(RelayFrameType::Data, 3)), 0);
  }
  Heard rest = hear(relay, 4, [](const Bytes&) { return false; });
  EXPECT_TRUE(rest.closed);
  EXPECT_EQ((later + rest.data).substr(0, 15), "HTTP/1.1 200 OK");
}

TEST_F(ScriptedRelayTest, APhoneTheLoopbackListenerRefusesGetsOneEmptyCloseFrame) {
  boost::asio::io_context context;
  boost::asio::ip::tcp::acceptor taken(context, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const std::uint16_t closedPort = taken.local_endpoint().port();
  taken.close();
  connectTo(relay, closedPort);
  ASSERT_TRUE(relay.nextComputer());
  ASSERT_TRUE(eventually([&] { return client->connected(); }));

  relay.send(frame(RelayFrameType::Open, 7, "127.0.0.1"));
  relay.send(frame(RelayFrameType::Data, 7, "GET / HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(relay.nextBinary(), frame(RelayFrameType::Close, 7));
  // Data and a close for the stream now gone bring nothing back.
  relay.send(frame(RelayFrameType::Data, 7, "more"));
  relay.send(frame(RelayFrameType::Close, 7));
  EXPECT_FALSE(relay.nextBinary(300ms));
  EXPECT_EQ(client->streams(), 0u);
  EXPECT_TRUE(client->connected());
}

TEST_F(ScriptedRelayTest, ARelayThatClosesTheSocketIsConnectedToAgain) {
  connectTo(relay, stack->server().relayPort());
  ASSERT_TRUE(relay.nextComputer());
  ASSERT_TRUE(eventually([&] { return client->connected(); }));
  relay.send(frame(RelayFrameType::Open, 1, "127.0.0.1"));
  relay.send(frame(RelayFrameType::Data, 1, "GET /ws?k=" + ownerToken + " " + kUpgradeHead));
  ASSERT_FALSE(hear(relay, 1, headAndFrame).closed);
  ASSERT_TRUE(eventually([&] { return viewers() == 1; }));

  auto dropped = std::chrono::steady_clock::now();
  relay.drop();
  // No stream outlives the relay connection it came on.
  EXPECT_TRUE(eventually([&] { return !client->connected(); }));
  EXPECT_TRUE(eventually([&] { return viewers() == 0; }));
  EXPECT_EQ(relay.nextComputer(), "/mac?id=home&key=" + kKey);
  // The first wait of the backoff.
  EXPECT_GE(std::chrono::steady_clock::now() - dropped, 900ms);
  EXPECT_TRUE(eventually([&] { return client->connected(); }));
  EXPECT_EQ(client->backoff(), 1.0);
  EXPECT_EQ(client->streams(), 0u);

  // Messages up to the socket's 4 MiB are taken; one byte more fails it.
  relay.send(frame(RelayFrameType::Data, 9, std::string(RelaySocket::kMaxMessage - 5, 'x')));
  relay.send(frame(RelayFrameType::Open, 1, "127.0.0.1"));
  relay.send(frame(RelayFrameType::Data, 1, "GET /health?k=" + ownerToken + " HTTP/1.1\r\n\r\n"));
  EXPECT_TRUE(hear(relay, 1, [](const Bytes&) { return false; }).closed);
  EXPECT_TRUE(client->connected());
  relay.send(frame(RelayFrameType::Data, 9, std::string(RelaySocket::kMaxMessage - 4, 'x')));
  EXPECT_TRUE(eventually([&] { return !client->connected(); }));
  EXPECT_TRUE(relay.nextComputer());
  EXPECT_TRUE(eventually([&] { return client->connected(); }));
}

// A server that answers the upgrade with anything but 101 is no relay: the
// client keeps trying with growing waits and never counts as connected.
TEST_F(ScriptedRelayTest, AnAnswerOtherThanTheUpgradeIsNoConnection) {
  const int statuses[] = {200, 401, 403};
  std::vector<std::unique_ptr<test::ScriptedRelay>> relays;
  std::vector<std::unique_ptr<test::RelayClient>> clients;
  for (int status : statuses) {
    relays.push_back(std::make_unique<test::ScriptedRelay>());
    relays.back()->refuseWith(status);
    clients.push_back(std::make_unique<test::RelayClient>(
        io, transport, test::homeAt("127.0.0.1:" + std::to_string(relays.back()->port()), kKey),
        stack->server().relayPort()));
  }
  for (std::size_t i = 0; i < relays.size(); ++i) {
    SCOPED_TRACE(statuses[i]);
    // The first attempt, then the second one a second later.
    EXPECT_TRUE(eventually([&] { return relays[i]->attempts() >= 2; }));
    EXPECT_TRUE(eventually([&] { return clients[i]->backoff() >= 4.0; }));
    EXPECT_FALSE(clients[i]->connected());
    EXPECT_FALSE(relays[i]->nextComputer(0ms));
  }
}

}  // namespace
}  // namespace kestrova
