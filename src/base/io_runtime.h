#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <thread>
#include <vector>

#include "base/sequence.h"

namespace kestrova {

// The one io_context of the program and the small pool of threads that runs
// it. Connections, listeners, the relay and background timers live on strands
// of this context. Must outlive every sequence made from it.
class IoRuntime {
 public:
  explicit IoRuntime(unsigned threads);
  ~IoRuntime();
  IoRuntime(const IoRuntime&) = delete;
  IoRuntime& operator=(const IoRuntime&) = delete;

  boost::asio::io_context& context() { return context_; }

  // A new serial sequence (a strand) on the pool.
  std::shared_ptr<Sequence> makeStrand();

  // Stops the pool and joins its threads, then runs the tasks that are
  // already due on the calling thread; timers not yet due are dropped.
  void stop();

 private:
  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace kestrova
