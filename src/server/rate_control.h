#pragma once

#include <optional>

namespace kestrova {

// The encoder's bit-rate cap follows the worst backlog of the video viewers:
// down by 30 % while a viewer lags over 0.25 s (at most once per 4 ticks),
// up by 10 % after 8 calm ticks under 0.08 s (then every 4 calm ticks). One
// tick every 0.25 s. A plain value: the caller owns the clock and the
// encoder.
struct BitrateRule {
  static constexpr double kLagging = 0.25;  // seconds of backlog
  static constexpr double kCalm = 0.08;
  static constexpr double kFloor = 500'000;  // bits/s the steps start from at least

  struct Step {
    long long cap = 0;  // the new cap in bits per second
    bool down = false;
  };

  // `worst` is the largest backlog in seconds, none while no viewer has
  // acknowledged video; `rate` is the encoder's current rate.
  std::optional<Step> tick(std::optional<double> worst, long long rate);

  int calmTicks = 0;
  int holdTicks = 0;
};

// The capture's frame rate follows the decode reports of the pages: two slow
// reports in a row (a queue of 6 or more, or 61 ms or more to decode) step
// 60 → 30 → 20; fifteen calm ones (a queue of at most 1 and at most 24 ms)
// step 20 → 30 → 60. Reports in between reset the slow count only.
struct FrameRateRule {
  struct Change {
    int fps = 0;
    bool down = false;
  };
  // The frame rate to switch to, if this report changes it.
  std::optional<Change> report(long long queueMax, long long decodeMax, int current);

  int slowReports = 0;
  int calmReports = 0;
};

}  // namespace kestrova
