#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace kestrova {

using Task = std::function<void()>;
using Duration = std::chrono::steady_clock::duration;

// Handle to a delayed task. Cancelling is safe from any thread; a task that
// has already started is not interrupted. Copies share the same task.
class DelayedTask {
 public:
  DelayedTask() = default;
  explicit DelayedTask(std::shared_ptr<std::atomic<bool>> cancelled)
      : cancelled_(std::move(cancelled)) {}

  void cancel() {
    if (cancelled_) cancelled_->store(true);
  }
  bool valid() const { return cancelled_ != nullptr; }

  // Wraps `task` so that it does nothing once this handle is cancelled.
  static std::pair<DelayedTask, Task> make(Task task) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    Task guarded = [flag, task = std::move(task)] {
      if (!flag->load()) task();
    };
    return {DelayedTask(flag), std::move(guarded)};
  }

 private:
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

// Runs posted tasks one at a time, in the order they were posted. Delayed
// tasks run no earlier than their delay. Implementations: the main sequence
// (Qt's event loop), strands on the shared io_context, dedicated threads, and
// the manual sequence used by tests.
class Sequence {
 public:
  virtual ~Sequence() = default;

  virtual void post(Task task) = 0;
  virtual DelayedTask postDelayed(Duration delay, Task task) = 0;
  // True while the calling code runs as one of this sequence's tasks.
  virtual bool isCurrent() const = 0;
};

}  // namespace kestrova
