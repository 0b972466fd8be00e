// A whole connection fed arbitrary bytes in arbitrary read sizes: the HTTP
// and frame pumps together, upgrading on "GET /ws", with an inline queue and
// a connection that records sends.
#include <cstdint>
#include <deque>
#include <string_view>

#include "server/web_client.h"

namespace {

using namespace kestrova;

class InlineSequence final : public Sequence {
 public:
  void post(Task task) override { tasks.push_back(std::move(task)); }
  DelayedTask postDelayed(Duration, Task task) override {
    auto [handle, guarded] = DelayedTask::make(std::move(task));
    tasks.push_back(std::move(guarded));
    return handle;
  }
  bool isCurrent() const override { return true; }
  void drain() {
    while (!tasks.empty()) {
      Task t = std::move(tasks.front());
      tasks.pop_front();
      t();
    }
  }
  std::deque<Task> tasks;
};

class SinkConnection final : public Connection {
 public:
  void start(std::shared_ptr<Sequence> q, StateHandler) override { queue = std::move(q); }
  void receive(std::size_t, std::size_t, ReceiveHandler done) override { pending = std::move(done); }
  void send(Bytes, SendHandler done) override {
    if (done) queue->post([done] { done(std::nullopt); });
  }
  void cancel() override { cancelled = true; }
  bool isCancelled() const override { return cancelled; }
  Endpoint remote() const override { return Endpoint::parse("127.0.0.1", 1); }
  std::shared_ptr<Sequence> queue;
  ReceiveHandler pending;
  bool cancelled = false;
};

class UpgradingHandler final : public WebClientHandler {
 public:
  void handleHTTP(const std::shared_ptr<WebClient>& client, std::string header, Bytes) override {
    if (header.rfind("GET /ws", 0) == 0) {
      client->upgraded = true;
    } else {
      client->reply("404 Not Found", "{}");
    }
  }
  void handleFrame(const std::shared_ptr<WebClient>& client, std::uint8_t opcode,
                   Bytes payload) override {
    if (opcode == 8) client->close();
    if (opcode == 9) client->sendFrame(10, payload);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto queue = std::make_shared<InlineSequence>();
  auto connection = std::make_shared<SinkConnection>();
  auto client = std::make_shared<WebClient>(connection, queue, systemClock(),
                                            std::make_shared<UpgradingHandler>(), false, false);
  client->start();
  // The first byte of each chunk says how long the chunk is.
  std::size_t pos = 0;
  while (pos < size && connection->pending && !connection->cancelled) {
    std::size_t chunk = 1 + data[pos] * 4;
    ++pos;
    std::size_t n = chunk < size - pos ? chunk : size - pos;
    auto done = std::move(connection->pending);
    connection->pending = nullptr;
    done(Bytes(reinterpret_cast<const char*>(data + pos), n), false, std::nullopt);
    queue->drain();
    pos += n;
  }
  return 0;
}
