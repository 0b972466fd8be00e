/*
 * Checks that repeated log lines are held back per kind for 10 s, on a fake clock.
 */
#include "base/log_limiter.h"

#include <gtest/gtest.h>

#include "tests/support/fake_clock.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

TEST(LogLimiter, OneLinePerKindPerWindowThenTheCountOfWhatWasLeftOut) {
  test::FakeClock clock;
  LogLimiter limiter(clock);
  EXPECT_EQ(limiter.admit("stats", "a"), "a");
  for (int i = 0; i < 500; ++i) EXPECT_FALSE(limiter.admit("stats", "b"));
  EXPECT_EQ(limiter.admit("fallback", "c"), "c");  // kinds are apart
  clock.advance(9s);
  EXPECT_FALSE(limiter.admit("stats", "d"));
  clock.advance(1s);
  // The count is the 500 from the loop plus "d" at 9 s. It then starts afresh, so "f" carries no
  // note.
  EXPECT_EQ(limiter.admit("stats", "e"), "e (501 more not logged)");
  clock.advance(10s);
  EXPECT_EQ(limiter.admit("stats", "f"), "f");
}

}  // namespace
}  // namespace kestrova
