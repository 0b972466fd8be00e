/*
 * Queues tasks on an Asio strand, and delayed ones through a timer bound to that same strand, so
 * the two kinds never run at the same time.
 */
#include "base/strand_sequence.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace kestrova {

StrandSequence::StrandSequence(boost::asio::io_context& context)
    : strand_(boost::asio::make_strand(context)) {}

void StrandSequence::post(Task task) { boost::asio::post(strand_, std::move(task)); }

DelayedTask StrandSequence::postDelayed(Duration delay, Task task) {
  auto [handle, guarded] = DelayedTask::make(std::move(task));
  auto timer = std::make_shared<boost::asio::steady_timer>(strand_, delay);
  // The handler holds the timer's own pointer: destroying the timer on return would abort the
  // wait, and the task would never run.
  timer->async_wait([timer, guarded = std::move(guarded)](const boost::system::error_code& ec) {
    if (!ec) guarded();
  });
  return handle;
}

bool StrandSequence::isCurrent() const { return strand_.running_in_this_thread(); }

}  // namespace kestrova
