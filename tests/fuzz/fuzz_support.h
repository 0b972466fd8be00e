#pragma once

// Stand-ins that let a fuzz target drive real components on one thread.

#include <deque>
#include <memory>

#include "server/web_client.h"

namespace kestrova::fuzz {

// Runs everything on the calling thread when drained. Delayed tasks run once
// per drain as if their time had come; a task that re-arms itself (a
// rotation timer) therefore cannot loop.
class InlineSequence final : public Sequence {
 public:
  void post(Task t) override { ready.push_back(std::move(t)); }
  DelayedTask postDelayed(Duration, Task t) override {
    auto [handle, guarded] = DelayedTask::make(std::move(t));
    later.push_back(std::move(guarded));
    return handle;
  }
  bool isCurrent() const override { return true; }

  void drain() {
    runReady();
    auto due = std::move(later);
    later.clear();
    for (auto& t : due) {
      t();
      runReady();
    }
  }

 private:
  void runReady() {
    while (!ready.empty()) {
      Task t = std::move(ready.front());
      ready.pop_front();
      t();
    }
  }
  std::deque<Task> ready;
  std::deque<Task> later;
};

// A connection that takes every write at once and keeps what was written.
// Reads are handed to the test through `pending`.
class SinkConnection final : public Connection {
 public:
  void start(std::shared_ptr<Sequence> q, StateHandler) override { queue = std::move(q); }
  void receive(std::size_t, std::size_t, ReceiveHandler done) override {
    pending = std::move(done);
  }
  void send(Bytes bytes, SendHandler done) override {
    sent += bytes;
    if (done && queue)
      queue->post([done] { done(std::nullopt); });
    else if (done)
      done(std::nullopt);
  }
  void finish() override { cancelled = true; }
  void cancel() override { cancelled = true; }
  bool isCancelled() const override { return cancelled; }
  Endpoint remote() const override { return Endpoint::parse("127.0.0.1", 1); }
  Endpoint local() const override { return Endpoint::parse("127.0.0.1", 9250); }

  std::shared_ptr<Sequence> queue;
  ReceiveHandler pending;
  Bytes sent;
  bool cancelled = false;
};

class NoHandler final : public WebClientHandler {
 public:
  void handleHTTP(const std::shared_ptr<WebClient>&, std::string, Bytes) override {}
  void handleFrame(const std::shared_ptr<WebClient>&, std::uint8_t, Bytes) override {}
};

}  // namespace kestrova::fuzz
