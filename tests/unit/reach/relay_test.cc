#include "reach/relay.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "reach/relay_frame.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_connection.h"
#include "tests/support/manual_sequence.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

// The relay's side of the socket, played by the test.
class FakeRelaySocket final : public RelaySocket {
 public:
  void connect(const std::string& address, Done done) override {
    url = address;
    connected = std::move(done);
  }
  void receive(Received done) override { receives.push_back(std::move(done)); }
  void send(bool binary, Bytes data, Done done) override {
    sent.push_back({binary, std::move(data)});
    if (done) done(failSends ? std::optional<std::string>("broken") : std::nullopt);
  }
  std::size_t queuedBytes() const override { return queued; }
  void ping(Done pong) override { pongs.push_back(std::move(pong)); }
  // As a real socket does, it lets go of what it would have called.
  void cancel() override {
    cancelled = true;
    connected = nullptr;
    receives.clear();
    pongs.clear();
  }

  // The relay sends a message.
  void deliver(bool binary, Bytes data) {
    ASSERT_FALSE(receives.empty());
    auto done = std::move(receives.front());
    receives.pop_front();
    done(Message{binary, std::move(data)}, std::nullopt);
  }
  void breakDown() {
    ASSERT_FALSE(receives.empty());
    auto done = std::move(receives.front());
    receives.pop_front();
    done(std::nullopt, "connection reset");
  }
  std::vector<Message> frames() const {
    std::vector<Message> out;
    for (const auto& m : sent)
      if (m.binary) out.push_back(m);
    return out;
  }

  std::string url;
  Done connected;
  std::deque<Received> receives;
  std::vector<Message> sent;
  std::vector<Done> pongs;
  std::size_t queued = 0;
  bool failSends = false;
  bool cancelled = false;
};

class RecordingTransport final : public Transport {
 public:
  std::shared_ptr<Listener> listen(const ListenOptions&, std::optional<NetError>&) override {
    return nullptr;
  }
  std::shared_ptr<Connection> connect(const std::string& host, std::uint16_t port) override {
    targets.push_back(host + ":" + std::to_string(port));
    // Each outgoing connection has a port of its own, as the system gives.
    auto ownPort = static_cast<std::uint16_t>(40000 + connections.size());
    connections.push_back(std::make_shared<test::FakeConnection>(
        Endpoint::parse("127.0.0.1", 9250), Endpoint::parse("127.0.0.1", ownPort)));
    connections.back()->holdReady = holdReady;
    return connections.back();
  }
  bool holdReady = false;
  std::vector<std::string> targets;
  std::vector<std::shared_ptr<test::FakeConnection>> connections;
};

class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Relay::Parts parts;
    parts.identity.id = "abc";
    parts.identity.key = "k123456789abcdef";
    parts.identity.host = "relay.example.net";
    parts.localPort = 9250;
    parts.queue = queue;
    parts.main = main;
    parts.clock = &clock;
    parts.transport = &transport;
    parts.peers = peers;
    parts.makeSocket = [this] {
      sockets.push_back(std::make_shared<FakeRelaySocket>());
      return sockets.back();
    };
    relay = std::make_shared<Relay>(std::move(parts));
    relay->onChange = [this](bool up) { changes.push_back(up); };
    relay->start();
    run();
  }

  void TearDown() override {
    relay->stop();
    run();
  }

  void run() {
    queue->runUntilIdle();
    main->runUntilIdle();
    queue->runUntilIdle();
  }

  // The current socket finishes its handshake and its ping is answered.
  void comeUp() {
    auto socket = sockets.back();
    socket->connected(std::nullopt);
    run();
    ASSERT_EQ(socket->pongs.size(), 1u);
    socket->pongs[0](std::nullopt);
    run();
  }

  void frame(std::uint8_t type, std::uint32_t id, const std::string& payload = "") {
    Bytes message = buildRelayFrame(RelayFrameType::Data, id, payload);
    message[0] = static_cast<char>(type);
    sockets.back()->deliver(true, message);
    run();
  }

  test::FakeClock clock;
  std::shared_ptr<test::ManualSequence> queue = std::make_shared<test::ManualSequence>(clock);
  std::shared_ptr<test::ManualSequence> main = std::make_shared<test::ManualSequence>(clock);
  RecordingTransport transport;
  std::shared_ptr<RelayedPeers> peers = std::make_shared<RelayedPeers>();
  std::vector<std::shared_ptr<FakeRelaySocket>> sockets;
  std::shared_ptr<Relay> relay;
  std::vector<bool> changes;
};

TEST_F(RelayTest, ConnectsWithItsIdentityAndTellsOfChangesOnly) {
  ASSERT_EQ(sockets.size(), 1u);
  EXPECT_EQ(sockets[0]->url, "wss://relay.example.net/mac?id=abc&key=k123456789abcdef");
  EXPECT_FALSE(relay->connected());
  comeUp();
  EXPECT_TRUE(relay->connected());
  sockets[0]->deliver(false, "pong");
  run();
  EXPECT_EQ(changes, std::vector<bool>{true});
}

TEST_F(RelayTest, FramesFromTheRelay) {
  comeUp();
  // Too short or of an unknown type: nothing happens.
  sockets[0]->deliver(true, std::string("\x01\x00\x00\x00", 4));
  run();
  frame(0, 1);
  frame(4, 1);
  EXPECT_TRUE(transport.connections.empty());

  frame(1, 7);
  ASSERT_EQ(transport.targets, std::vector<std::string>{"127.0.0.1:9250"});
  auto first = transport.connections[0];
  frame(2, 7, "GET / HTTP/1.1\r\n\r\n");
  frame(2, 8, "for nobody");
  EXPECT_EQ(first->allSent(), "GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(first->lastReceiveMaximum, Relay::kReadBytes);

  // The same id opened again: the earlier connection ends, without a close frame.
  frame(1, 7);
  EXPECT_TRUE(first->isCancelled());
  auto second = transport.connections[1];
  // A close from the relay ends the connection after what it was sent.
  frame(2, 7, "last bytes");
  frame(3, 7);
  EXPECT_TRUE(second->finished);
  EXPECT_EQ(second->allSent(), "last bytes");
  EXPECT_TRUE(sockets[0]->frames().empty()) << "no close frame goes back";
  EXPECT_EQ(relay->streamCount(), 0u);
}

TEST_F(RelayTest, TheLoopbackSideBecomesDataAndOneCloseFrame) {
  comeUp();
  frame(1, 3);
  auto connection = transport.connections[0];
  ASSERT_TRUE(connection->deliver("HTTP/1.1 200 OK\r\n\r\nok"));
  run();
  ASSERT_TRUE(connection->deliver("", true));  // the listener closed it
  run();
  auto frames = sockets[0]->frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].data, buildRelayFrame(RelayFrameType::Data, 3, "HTTP/1.1 200 OK\r\n\r\nok"));
  EXPECT_EQ(frames[1].data, buildRelayFrame(RelayFrameType::Close, 3, ""));

  // A loopback listener that refuses: one close frame.
  frame(1, 4);
  transport.connections[1]->fail();
  run();
  frames = sockets[0]->frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[2].data, buildRelayFrame(RelayFrameType::Close, 4, ""));
  EXPECT_EQ(relay->streamCount(), 0u);
}

TEST_F(RelayTest, ThePhoneBehindAStreamIsKnownBeforeItsFirstByte) {
  comeUp();
  transport.holdReady = true;
  frame(1, 5, "203.0.113.7");
  frame(2, 5, "POST /pair HTTP/1.1\r\n");
  auto connection = transport.connections[0];
  const std::uint16_t port = connection->local().port;
  EXPECT_EQ(connection->allSent(), "") << "bytes wait until the phone is recorded";
  connection->ready();
  run();
  auto phone = peers->find(port);
  ASSERT_TRUE(phone);
  EXPECT_EQ(phone->text(), "203.0.113.7:0");
  frame(2, 5, "Host: x\r\n");
  EXPECT_EQ(connection->allSent(), "POST /pair HTTP/1.1\r\nHost: x\r\n");
  frame(3, 5);
  EXPECT_FALSE(peers->find(port)) << "an ended stream is forgotten";

  // A relay that names no phone, or not as a numeric address: the stream
  // goes on as this computer's own loopback peer.
  transport.holdReady = false;
  const std::vector<std::string> unnamed = {"", "relay.example.net", "203.0.113.7:80",
                                            "fe80::1%lo", std::string(65, '1')};
  for (std::size_t i = 0; i < unnamed.size(); ++i) {
    frame(1, 10 + static_cast<std::uint32_t>(i), unnamed[i]);
    auto stream = transport.connections.back();
    EXPECT_FALSE(stream->isCancelled()) << unnamed[i];
    EXPECT_FALSE(peers->find(stream->local().port)) << unnamed[i];
  }

  // IPv6 phones are named without brackets; a lost relay forgets them all.
  frame(1, 20, "2001:db8::5");
  const std::uint16_t v6 = transport.connections.back()->local().port;
  EXPECT_EQ(peers->find(v6)->text(), "[2001:db8::5]:0");
  sockets[0]->breakDown();
  run();
  EXPECT_FALSE(peers->find(v6));
}

TEST_F(RelayTest, OnePhoneCannotTakeEveryStream) {
  comeUp();
  for (std::uint32_t id = 1; id <= PeerLimits::kPerPeer; ++id) frame(1, id, "198.51.100.9");
  ASSERT_EQ(transport.connections.size(), PeerLimits::kPerPeer);
  EXPECT_TRUE(sockets[0]->frames().empty());
  frame(1, 100, "198.51.100.9");
  EXPECT_EQ(transport.connections.size(), PeerLimits::kPerPeer) << "no connection for one more";
  auto frames = sockets[0]->frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].data, buildRelayFrame(RelayFrameType::Close, 100, ""));
  frame(1, 101, "198.51.100.10");
  EXPECT_EQ(transport.connections.size(), PeerLimits::kPerPeer + 1) << "another phone gets through";
  // A stream of the first phone ends: it has room for one again.
  frame(3, 1);
  frame(1, 102, "198.51.100.9");
  EXPECT_EQ(transport.connections.size(), PeerLimits::kPerPeer + 2);
}

TEST_F(RelayTest, ASilentRelayIsDroppedAndTriedAgainWithGrowingWaits) {
  comeUp();
  frame(1, 1);
  main->advance(25s);
  run();
  EXPECT_EQ(sockets[0]->sent.back().data, "ping");
  sockets[0]->deliver(false, "pong");
  run();
  queue->advance(11s);
  EXPECT_TRUE(relay->connected()) << "answered in time";

  main->advance(25s);
  run();
  queue->advance(10s);  // no pong
  run();
  EXPECT_FALSE(relay->connected());
  EXPECT_TRUE(sockets[0]->cancelled);
  EXPECT_TRUE(transport.connections[0]->isCancelled());
  EXPECT_TRUE(sockets[0]->frames().empty()) << "no close frames for a gone relay";
  EXPECT_EQ(changes, (std::vector<bool>{true, false}));

  // Every failure doubles the wait up to a minute.
  for (int wait : {1, 2, 4, 8, 16, 32, 60, 60}) {
    SCOPED_TRACE(wait);
    const std::size_t before = sockets.size();
    queue->advance(std::chrono::seconds(wait) - 1ms);
    run();
    ASSERT_EQ(sockets.size(), before) << "not before the wait is over";
    queue->advance(1ms);
    run();
    ASSERT_EQ(sockets.size(), before + 1) << "one attempt after the wait";
    sockets.back()->connected("refused");
    run();
  }
  // One message from the relay sets it back.
  queue->advance(60s);
  run();
  sockets.back()->connected(std::nullopt);
  run();
  sockets.back()->deliver(false, "pong");
  run();
  EXPECT_EQ(relay->backoff(), 1.0);
  EXPECT_TRUE(relay->connected());
}

TEST_F(RelayTest, SendErrorsDropAndAnAbandonedSocketChangesNothing) {
  comeUp();
  frame(1, 1);
  auto old = sockets[0];
  // A message of the old socket that is still on its way.
  auto late = std::move(old->receives.front());
  old->receives.pop_front();
  old->failSends = true;
  ASSERT_TRUE(transport.connections[0]->deliver("bytes"));
  run();
  EXPECT_FALSE(relay->connected());
  late(RelaySocket::Message{true, buildRelayFrame(RelayFrameType::Open, 9, "")}, std::nullopt);
  run();
  EXPECT_EQ(transport.connections.size(), 1u);
  EXPECT_EQ(changes, (std::vector<bool>{true, false}));
}

TEST_F(RelayTest, ReadingPausesWhileTheRelaySocketIsFull) {
  comeUp();
  frame(1, 1);
  auto connection = transport.connections[0];
  sockets[0]->queued = Relay::kPauseAbove + 1;
  ASSERT_TRUE(connection->deliver("a"));
  run();
  EXPECT_TRUE(connection->receives.empty()) << "no read while 4 MiB wait";
  sockets[0]->queued = Relay::kResumeBelow;
  frame(1, 2);  // any frame sent now completes while the socket is still full
  ASSERT_TRUE(transport.connections[1]->deliver("b"));
  run();
  EXPECT_TRUE(connection->receives.empty());
  sockets[0]->queued = 0;
  ASSERT_TRUE(transport.connections[1]->deliver("c"));
  run();
  EXPECT_EQ(connection->receives.size(), 1u) << "reading again below 1 MiB";
}

TEST_F(RelayTest, NoUsableHostNoConnection) {
  Relay::Parts parts;
  parts.identity.id = "abc";
  parts.identity.key = "k123456789abcdef";
  parts.identity.host = "";
  parts.queue = queue;
  parts.main = main;
  parts.clock = &clock;
  parts.transport = &transport;
  int made = 0;
  parts.makeSocket = [&made] {
    ++made;
    return std::make_shared<FakeRelaySocket>();
  };
  auto off = std::make_shared<Relay>(std::move(parts));
  off->start();
  run();
  main->advance(60s);
  run();
  EXPECT_EQ(made, 0);
}

}  // namespace
}  // namespace kestrova
