#pragma once

#include <deque>
#include <optional>
#include <vector>

#include "server/transport.h"

namespace kestrova::test {

// A connection driven by the test: `deliver` hands bytes to the pending
// receive, sends are recorded and complete at once (or fail when told).
// Completions go through the queue given to `start`, as the real one does.
class FakeConnection final : public Connection {
 public:
  explicit FakeConnection(Endpoint remote = Endpoint::parse("127.0.0.1", 50000),
                          Endpoint local = Endpoint::parse("127.0.0.1", 9250))
      : remote_(std::move(remote)), local_(std::move(local)) {}

  void start(std::shared_ptr<Sequence> queue, StateHandler onState) override {
    queue_ = std::move(queue);
    onState_ = std::move(onState);
    started = true;
    if (!holdReady) ready();
  }

  // Reports Ready (at `start`, unless `holdReady` was set before it).
  void ready() {
    auto handler = onState_;
    queue_->post([handler] { handler(ConnectionState::Ready, std::nullopt); });
  }

  void receive(std::size_t, std::size_t maximum, ReceiveHandler done) override {
    lastReceiveMaximum = maximum;
    receives.push_back(std::move(done));
  }

  void send(Bytes content, SendHandler done) override {
    sent.push_back(content);
    std::optional<NetError> error;
    if (failSends) error = NetError{"broken pipe"};
    if (!done) return;
    if (holdSends) {
      held.push_back(done);
      return;
    }
    queue_->post([done, error] { done(error); });
  }

  // Completes the writes held back while `holdSends` was set.
  void releaseSends() {
    auto pending = std::move(held);
    held.clear();
    for (auto& done : pending) queue_->post([done] { done(std::nullopt); });
  }

  // Sends complete at once here, so what was sent is all written.
  void finish() override {
    finished = true;
    cancel();
  }

  void cancel() override {
    if (cancelled_) return;
    cancelled_ = true;
    ++cancelCount;
    if (onState_) {
      auto handler = onState_;
      queue_->post([handler] { handler(ConnectionState::Cancelled, std::nullopt); });
    }
  }

  bool isCancelled() const override { return cancelled_; }
  Endpoint remote() const override { return remote_; }
  Endpoint local() const override { return local_; }
  void setLocal(Endpoint local) { local_ = std::move(local); }

  // The peer could not be reached, or the connection broke.
  void fail() {
    if (onState_) {
      auto handler = onState_;
      queue_->post([handler] { handler(ConnectionState::Failed, NetError{"refused"}); });
    }
  }

  // Completes the oldest pending receive with `data`.
  bool deliver(Bytes data, bool complete = false) {
    if (receives.empty()) return false;
    auto done = std::move(receives.front());
    receives.pop_front();
    queue_->post([done, data = std::move(data), complete] { done(data, complete, std::nullopt); });
    return true;
  }

  Bytes allSent() const {
    Bytes all;
    for (const auto& s : sent) all += s;
    return all;
  }

  bool started = false;
  bool finished = false;
  bool failSends = false;
  bool holdSends = false;  // a stalled transport: writes never complete
  std::vector<SendHandler> held;
  int cancelCount = 0;
  bool holdReady = false;
  std::size_t lastReceiveMaximum = 0;
  std::deque<ReceiveHandler> receives;
  std::vector<Bytes> sent;

 private:
  Endpoint remote_;
  Endpoint local_;
  std::shared_ptr<Sequence> queue_;
  StateHandler onState_;
  bool cancelled_ = false;
};

}  // namespace kestrova::test
