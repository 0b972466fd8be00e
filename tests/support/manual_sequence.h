#pragma once

#include <deque>
#include <map>
#include <utility>

#include "base/sequence.h"
#include "tests/support/fake_clock.h"

namespace kestrova::test {

// A sequence that runs nothing until the test says so. `advance` moves the
// fake clock forward, running each delayed task at its due time, so "120 s
// later" takes microseconds and always happens in the same order.
class ManualSequence final : public Sequence {
 public:
  explicit ManualSequence(FakeClock& clock) : clock_(clock) {}

  void post(Task task) override { ready_.push_back(std::move(task)); }

  DelayedTask postDelayed(Duration delay, Task task) override {
    auto [handle, guarded] = DelayedTask::make(std::move(task));
    delayed_.emplace(std::make_pair(clock_.monoNow() + delay, next_++), std::move(guarded));
    return handle;
  }

  bool isCurrent() const override { return running_ > 0; }

  // Runs ready tasks, and tasks they post, until none is left.
  void runUntilIdle() {
    while (!ready_.empty()) {
      Task task = std::move(ready_.front());
      ready_.pop_front();
      ++running_;
      task();
      --running_;
    }
  }

  void advance(Duration d) {
    runUntilIdle();
    MonoTime target = clock_.monoNow() + d;
    while (!delayed_.empty() && delayed_.begin()->first.first <= target) {
      auto due = delayed_.begin()->first.first;
      Task task = std::move(delayed_.begin()->second);
      delayed_.erase(delayed_.begin());
      if (due > clock_.monoNow()) clock_.advance(due - clock_.monoNow());
      ready_.push_back(std::move(task));
      runUntilIdle();
    }
    if (target > clock_.monoNow()) clock_.advance(target - clock_.monoNow());
  }

  std::size_t pendingCount() const { return ready_.size() + delayed_.size(); }

 private:
  FakeClock& clock_;
  std::deque<Task> ready_;
  std::map<std::pair<MonoTime, unsigned long>, Task> delayed_;
  unsigned long next_ = 0;
  int running_ = 0;
};

}  // namespace kestrova::test
