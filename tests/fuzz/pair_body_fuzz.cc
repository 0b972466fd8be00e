// POST /pair bodies of any shape against a real registry in a scratch
// folder: parsing never fails loudly and every body gets an answer.
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>

#include "access/pairing.h"
#include "server/pair_endpoints.h"

namespace {

using namespace kestrova;

class Queue final : public Sequence {
 public:
  void post(Task t) override { tasks.push_back(std::move(t)); }
  DelayedTask postDelayed(Duration, Task t) override {
    auto [h, g] = DelayedTask::make(std::move(t));
    later.push_back(std::move(g));
    return h;
  }
  bool isCurrent() const override { return true; }
  // Runs what is ready, then each delayed task once as if its time had come
  // (the code rotation re-arms itself, so it must not run in a loop).
  void drain() {
    runReady();
    auto due = std::move(later);
    later.clear();
    for (auto& t : due) {
      t();
      runReady();
    }
  }
  void runReady() {
    while (!tasks.empty()) {
      Task t = std::move(tasks.front());
      tasks.pop_front();
      t();
    }
  }
  std::deque<Task> tasks;
  std::deque<Task> later;
};

class Recording final : public Connection {
 public:
  void start(std::shared_ptr<Sequence>, StateHandler) override {}
  void receive(std::size_t, std::size_t, ReceiveHandler) override {}
  void send(Bytes b, SendHandler done) override {
    sent += b;
    if (done) done(std::nullopt);
  }
  void cancel() override { cancelled = true; }
  bool isCancelled() const override { return cancelled; }
  Endpoint remote() const override { return Endpoint::parse("127.0.0.1", 1); }
  Bytes sent;
  bool cancelled = false;
};

class NoHandler final : public WebClientHandler {
 public:
  void handleHTTP(const std::shared_ptr<WebClient>&, std::string, Bytes) override {}
  void handleFrame(const std::shared_ptr<WebClient>&, std::uint8_t, Bytes) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto queue = std::make_shared<Queue>();
  static std::shared_ptr<Pairing> pairing = [] {
    std::string folder = std::filesystem::temp_directory_path() / "kestrova-pair-fuzz";
    std::filesystem::remove_all(folder);
    auto p = Pairing::create(folder, queue, queue, systemClock());
    p->load();
    queue->drain();
    return p;
  }();
  static PairEndpoints endpoints(pairing);
  auto connection = std::make_shared<Recording>();
  auto client = std::make_shared<WebClient>(connection, queue, systemClock(),
                                            std::make_shared<NoHandler>(), false, false);
  endpoints.pair(client, Bytes(reinterpret_cast<const char*>(data), size));
  queue->drain();
  if (connection->sent.rfind("HTTP/1.1 ", 0) != 0) std::abort();
  return 0;
}
