#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/io_runtime.h"
#include "base/thread_sequence.h"
#include "tests/support/manual_sequence.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

TEST(ManualSequence, RunsDelayedTasksAtTheirTimeInOrderAndSkipsCancelled) {
  test::FakeClock clock;
  test::ManualSequence seq(clock);
  std::vector<std::string> ran;
  auto start = clock.monoNow();
  seq.postDelayed(3s,
                  [&] { ran.push_back("c@" + std::to_string((clock.monoNow() - start) / 1s)); });
  seq.postDelayed(1s,
                  [&] { ran.push_back("a@" + std::to_string((clock.monoNow() - start) / 1s)); });
  auto cancelled = seq.postDelayed(2s, [&] { ran.push_back("cancelled"); });
  seq.postDelayed(1s, [&] {
    ran.push_back("b");
    seq.post([&] { ran.push_back("posted-by-b"); });
  });
  cancelled.cancel();

  seq.advance(999ms);
  EXPECT_TRUE(ran.empty());
  seq.advance(10s);
  EXPECT_EQ(ran, (std::vector<std::string>{"a@1", "b", "posted-by-b", "c@3"}));
  EXPECT_EQ(clock.monoNow() - start, 10999ms);
}

// The real sequences run tasks one at a time in posting order and honour
// cancellation; checked with a short real delay since they use real time.
template <typename MakeSequence>
void checkRealSequence(MakeSequence make) {
  auto seq = make();
  std::vector<int> order;
  std::promise<void> done, gate;
  // The sequence is held busy while the cancelled task comes due, so the
  // cancel comes before its turn however late this thread gets to it.
  seq->post([open = gate.get_future().share()] { open.wait(); });
  auto cancelled = seq->postDelayed(5ms, [&] { order.push_back(-1); });
  cancelled.cancel();
  gate.set_value();
  for (int i = 0; i < 100; ++i) {
    seq->post([&, i] {
      EXPECT_TRUE(seq->isCurrent());
      order.push_back(i);
    });
  }
  seq->postDelayed(20ms, [&] { done.set_value(); });
  ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(seq->isCurrent());
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

TEST(RealSequences, ThreadSequenceRunsInOrder) {
  checkRealSequence([] { return std::make_unique<ThreadSequence>("test"); });
}

// A stop waits for the task running, never for the ones queued behind it.
TEST(RealSequences, ThreadSequenceStopDropsWhatIsQueued) {
  ThreadSequence seq("test");
  std::promise<void> started, go, dropped;
  seq.post([&] {
    started.set_value();
    go.get_future().wait();
  });
  bool ran = false;
  // Lets the test know when the queued task is thrown away.
  std::shared_ptr<void> sentinel(nullptr, [&](void*) { dropped.set_value(); });
  seq.post([&ran, sentinel] { ran = true; });
  sentinel.reset();
  started.get_future().wait();
  std::thread stopper([&] { seq.stop(); });
  ASSERT_EQ(dropped.get_future().wait_for(5s), std::future_status::ready);
  go.set_value();
  stopper.join();
  seq.post([&ran] { ran = true; });
  seq.stop();
  EXPECT_FALSE(ran);
}

TEST(RealSequences, StrandRunsInOrderAcrossPoolThreads) {
  IoRuntime io(3);
  checkRealSequence([&] { return io.makeStrand(); });
}

}  // namespace
}  // namespace kestrova
