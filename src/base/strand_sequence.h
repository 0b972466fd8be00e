#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "base/sequence.h"

namespace kestrova {

// A sequence on an Asio strand: tasks run one at a time on whichever pool
// thread is free. Tasks still queued keep the strand alive on their own, so
// the sequence object may be released before they run.
class StrandSequence final : public Sequence {
 public:
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

  explicit StrandSequence(boost::asio::io_context& context);

  void post(Task task) override;
  DelayedTask postDelayed(Duration delay, Task task) override;
  bool isCurrent() const override;

  const Strand& strand() const { return strand_; }

 private:
  Strand strand_;
};

}  // namespace kestrova
