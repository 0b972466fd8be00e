// The relay client fed any sequence of relay messages, loopback events,
// relay failures and time: no crash; no more streams registered than were
// opened on the current relay connection; the program sends only data and
// close frames, and only for a stream that is open on that connection (at
// most one close per opening, none after the relay closed it); and a relay
// connection that is gone leaves no loopback connection open.
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "reach/relay.h"
#include "reach/relay_frame.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_connection.h"
#include "tests/support/manual_sequence.h"

namespace {

using namespace kestrova;

#define CHECK(condition) \
  do {                   \
    if (!(condition)) std::abort(); \
  } while (0)

class QuietLog final : public LogSink {
 public:
  void write(LogKind, std::string_view) override {}
};

// The relay's end: connects and answers pings at once; messages and
// failures come from the input.
class ScriptedSocket final : public RelaySocket {
 public:
  void connect(const std::string&, Done done) override { done(std::nullopt); }
  void receive(Received done) override { receives.push_back(std::move(done)); }
  void send(bool binary, Bytes data, Done done) override {
    sent.push_back({binary, std::move(data)});
    if (done) done(failSends ? std::optional<std::string>("broken") : std::nullopt);
  }
  std::size_t queuedBytes() const override { return queued; }
  void ping(Done pong) override { pong(std::nullopt); }
  void cancel() override {
    cancelled = true;
    receives.clear();
  }

  std::deque<Received> receives;
  std::vector<Message> sent;
  std::size_t checked = 0;  // of `sent`
  std::size_t queued = 0;
  bool failSends = false;
  bool cancelled = false;

  // What the relay opened on this connection, and the streams whose close
  // frame the program may still send.
  std::set<std::uint32_t> opened;
  std::set<std::uint32_t> open;
  std::vector<std::shared_ptr<test::FakeConnection>> connections;
};

class CountingTransport final : public Transport {
 public:
  std::shared_ptr<Listener> listen(const ListenOptions&, std::optional<NetError>&) override { return nullptr; }
  std::shared_ptr<Connection> connect(const std::string& host, std::uint16_t port) override {
    CHECK(host == "127.0.0.1" && port == 9250);
    auto connection = std::make_shared<test::FakeConnection>();
    connections.push_back(connection);
    if (current) current->connections.push_back(connection);
    return connection;
  }
  std::vector<std::shared_ptr<test::FakeConnection>> connections;
  ScriptedSocket* current = nullptr;
};

struct Harness {
  test::FakeClock clock;
  std::shared_ptr<test::ManualSequence> queue = std::make_shared<test::ManualSequence>(clock);
  std::shared_ptr<test::ManualSequence> main = std::make_shared<test::ManualSequence>(clock);
  CountingTransport transport;
  std::vector<std::shared_ptr<ScriptedSocket>> sockets;
  std::shared_ptr<Relay> relay;

  Harness() {
    Relay::Parts parts;
    parts.identity.id = "home";
    parts.identity.key = "fuzz-key-0123456789";
    parts.identity.host = "relay.example.net";
    parts.localPort = 9250;
    parts.queue = queue;
    parts.main = main;
    parts.clock = &clock;
    parts.transport = &transport;
    parts.makeSocket = [this] {
      sockets.push_back(std::make_shared<ScriptedSocket>());
      transport.current = sockets.back().get();
      return sockets.back();
    };
    relay = std::make_shared<Relay>(std::move(parts));
    relay->start();
    run();
  }

  void run() {
    for (int i = 0; i < 4 && (queue->pendingCount() || main->pendingCount()); ++i) {
      queue->runUntilIdle();
      main->runUntilIdle();
    }
  }

  // The socket the relay reads from now, if any.
  ScriptedSocket* reading() {
    if (sockets.empty() || sockets.back()->cancelled || sockets.back()->receives.empty()) return nullptr;
    return sockets.back().get();
  }

  void deliver(ScriptedSocket& socket, bool binary, const Bytes& message) {
    if (binary) {
      if (auto frame = parseRelayFrame(message)) {
        if (frame->type == static_cast<std::uint8_t>(RelayFrameType::Open)) {
          socket.opened.insert(frame->stream);
          socket.open.insert(frame->stream);
        }
        if (frame->type == static_cast<std::uint8_t>(RelayFrameType::Close)) socket.open.erase(frame->stream);
      }
    }
    auto done = std::move(socket.receives.front());
    socket.receives.pop_front();
    done(RelaySocket::Message{binary, message}, std::nullopt);
  }

  void check() {
    for (auto& socket : sockets) {
      for (; socket->checked < socket->sent.size(); ++socket->checked) {
        const RelaySocket::Message& message = socket->sent[socket->checked];
        if (!message.binary) {
          CHECK(message.data == "ping");
          continue;
        }
        auto frame = parseRelayFrame(message.data);
        CHECK(frame);
        CHECK(message.data.size() <= Relay::kReadBytes + kRelayFrameHeader);
        CHECK(socket->opened.count(frame->stream));
        if (frame->type == static_cast<std::uint8_t>(RelayFrameType::Data)) {
          CHECK(socket->open.count(frame->stream));
          CHECK(!frame->payload.empty());
        } else {
          CHECK(frame->type == static_cast<std::uint8_t>(RelayFrameType::Close));
          CHECK(frame->payload.empty());
          CHECK(socket->open.erase(frame->stream) == 1);
        }
      }
      // Every loopback connection of a relay connection that is gone is
      // cancelled.
      if (socket->cancelled) {
        for (auto& connection : socket->connections) CHECK(connection->isCancelled());
      }
    }
    if (!sockets.empty() && !sockets.back()->cancelled) {
      CHECK(relay->streamCount() <= sockets.back()->opened.size());
    } else {
      CHECK(relay->streamCount() == 0);
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setLogSink(std::make_shared<QuietLog>());
  return 0;
}

// Each step is one operation byte, then its arguments:
//   0: a message from the relay, its length byte, then its bytes (a text
//      message when the top bit of the operation is set);
//   1: a frame from the relay: type byte (0 to 4), stream byte (0 to 3);
//   2: a loopback connection (chosen by the top bits) sends bytes;
//   3: a loopback connection ends, or fails;
//   4: the relay's read fails;
//   5: the relay socket's queue is full or drained, or its sends fail;
//   6: time passes: the argument byte in seconds.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Harness h;
  std::size_t at = 0;
  auto next = [&]() -> int { return at < size ? data[at++] : -1; };
  while (at < size) {
    const int op = next();
    const int pick = op >> 3;
    switch (op % 7) {
      case 0: {
        int length = next();
        if (length < 0) return 0;
        std::size_t n = std::min<std::size_t>(length, size - at);
        Bytes message(reinterpret_cast<const char*>(data + at), n);
        at += n;
        if (auto* socket = h.reading()) h.deliver(*socket, !(op & 0x80), message);
        break;
      }
      case 1: {
        int type = next(), stream = next();
        if (stream < 0) return 0;
        Bytes message = buildRelayFrame(RelayFrameType::Data, static_cast<std::uint32_t>(stream % 4), "GET / x");
        message[0] = static_cast<char>(type % 5);
        if (auto* socket = h.reading()) h.deliver(*socket, true, message);
        break;
      }
      case 2:
      case 3: {
        if (h.transport.connections.empty()) break;
        auto& connection = h.transport.connections[pick % h.transport.connections.size()];
        if (!connection->started) break;
        if (op % 7 == 3 && (op & 0x80)) {
          connection->fail();
        } else if (!connection->receives.empty()) {
          connection->deliver(op % 7 == 2 ? Bytes(1 + pick % 3, 'b') : Bytes(), op % 7 == 3);
        }
        break;
      }
      case 4:
        if (auto* socket = h.reading()) {
          auto done = std::move(socket->receives.front());
          socket->receives.pop_front();
          done(std::nullopt, "reset");
        }
        break;
      case 5:
        if (!h.sockets.empty()) {
          h.sockets.back()->queued = (pick & 1) ? Relay::kPauseAbove + 1 : 0;
          h.sockets.back()->failSends = (pick & 6) == 6;
        }
        break;
      case 6: {
        int seconds = next();
        if (seconds < 0) return 0;
        h.run();
        h.queue->advance(std::chrono::seconds(seconds));
        h.main->advance(std::chrono::seconds(0));
        break;
      }
    }
    h.run();
    h.check();
  }
  h.relay->stop();
  h.run();
  h.check();
  return 0;
}
