#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "base/sequence.h"

namespace kestrova {

// A sequence with a thread of its own, for work that blocks or burns CPU
// (capture and encoding, typing with pauses between keys, catalog scans).
// The destructor stops it.
class ThreadSequence final : public Sequence {
 public:
  explicit ThreadSequence(std::string name);
  ~ThreadSequence() override;
  // Drops the tasks not yet started, waits for the one running and ends the
  // thread; tasks posted later never run. Any thread but its own; again is
  // harmless.
  void stop();
  ThreadSequence(const ThreadSequence&) = delete;
  ThreadSequence& operator=(const ThreadSequence&) = delete;

  void post(Task task) override;
  DelayedTask postDelayed(Duration delay, Task task) override;
  bool isCurrent() const override;

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> ready_;
  // Ordered by due time, then by posting order.
  std::multimap<std::chrono::steady_clock::time_point, Task> delayed_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace kestrova
