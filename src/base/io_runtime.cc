#include "base/io_runtime.h"

#include "base/strand_sequence.h"

namespace kestrova {

IoRuntime::IoRuntime(unsigned threads) : work_(boost::asio::make_work_guard(context_)) {
  if (threads == 0) threads = 1;
  for (unsigned i = 0; i < threads; ++i) {
    threads_.emplace_back([this] { context_.run(); });
  }
}

IoRuntime::~IoRuntime() { stop(); }

std::shared_ptr<Sequence> IoRuntime::makeStrand() {
  return std::make_shared<StrandSequence>(context_);
}

void IoRuntime::stop() {
  work_.reset();
  context_.stop();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
  // Run what is already due (closing sockets, releasing connections) so
  // nothing is left holding itself; timers not yet due are dropped.
  context_.restart();
  context_.poll();
}

}  // namespace kestrova
