/*
 * Both rules keep counts between calls and turn steady measurements into occasional steps,
 * returning nothing when no change is due.
 */
#include "server/rate_control.h"

#include <algorithm>

namespace kestrova {

std::optional<BitrateRule::Step> BitrateRule::tick(std::optional<double> worst, long long rate) {
  if (!worst) return std::nullopt;
  // A rate of 200,000 is raised to 500,000 first, so a step down from it gives about 350,000.
  const double base = std::max<double>(static_cast<double>(rate), kFloor);
  if (holdTicks > 0) --holdTicks;
  if (*worst > kLagging) {
    calmTicks = 0;
    // Under constant lag the steps fall on ticks 1, 5 and 9, as the hold also runs down on lagging
    // ticks.
    if (holdTicks != 0) return std::nullopt;
    holdTicks = 4;
    return Step{static_cast<long long>(base * 0.7), true};
  }
  if (*worst < kCalm) {
    if (++calmTicks < 8) return std::nullopt;
    calmTicks = 4;
    return Step{static_cast<long long>(base * 1.1), false};
  }
  calmTicks = 0;
  return std::nullopt;
}

std::optional<FrameRateRule::Change> FrameRateRule::report(long long queueMax, long long decodeMax,
                                                           int current) {
  if (queueMax >= 6 || decodeMax >= 61) {
    ++slowReports;
    calmReports = 0;
    if (slowReports < 2) return std::nullopt;
    slowReports = 0;
    if (current == 20) return std::nullopt;
    // 60 goes to 30, and 30 or 24 goes to 20.
    return Change{current > 30 ? 30 : 20, true};
  }
  slowReports = 0;
  if (queueMax > 1 || decodeMax > 24) return std::nullopt;
  if (++calmReports < 15) return std::nullopt;
  if (current >= 60) return std::nullopt;
  calmReports = 0;
  return Change{current < 30 ? 30 : 60, false};
}

}  // namespace kestrova
