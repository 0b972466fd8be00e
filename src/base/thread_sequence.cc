#include "base/thread_sequence.h"

#include <pthread.h>

namespace kestrova {

ThreadSequence::ThreadSequence(std::string name) {
  thread_ = std::thread([this] { run(); });
  // Linux limits thread names to 15 characters.
  pthread_setname_np(thread_.native_handle(), name.substr(0, 15).c_str());
}

ThreadSequence::~ThreadSequence() { stop(); }

void ThreadSequence::stop() {
  {
    // Dropped outside the lock, and before waiting for the running task:
    // what the tasks hold may have work to do when it goes.
    std::deque<Task> ready;
    std::multimap<std::chrono::steady_clock::time_point, Task> delayed;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      ready.swap(ready_);
      delayed.swap(delayed_);
    }
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ThreadSequence::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    ready_.push_back(std::move(task));
  }
  wake_.notify_one();
}

DelayedTask ThreadSequence::postDelayed(Duration delay, Task task) {
  auto [handle, guarded] = DelayedTask::make(std::move(task));
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return handle;
    delayed_.emplace(std::chrono::steady_clock::now() + delay, std::move(guarded));
  }
  wake_.notify_one();
  return handle;
}

bool ThreadSequence::isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

void ThreadSequence::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    auto now = std::chrono::steady_clock::now();
    while (!delayed_.empty() && delayed_.begin()->first <= now) {
      ready_.push_back(std::move(delayed_.begin()->second));
      delayed_.erase(delayed_.begin());
    }
    if (!ready_.empty()) {
      Task task = std::move(ready_.front());
      ready_.pop_front();
      lock.unlock();
      task();
      lock.lock();
      continue;
    }
    if (delayed_.empty()) {
      wake_.wait(lock);
    } else {
      // A copy: `stop` may drop the task, and its time with it, meanwhile.
      const auto due = delayed_.begin()->first;
      wake_.wait_until(lock, due);
    }
  }
}

}  // namespace kestrova
