#pragma once

#include "base/clock.h"
#include "base/sequence.h"  // Duration

namespace kestrova::test {

// A clock that moves only when told to. Wall and monotonic time advance
// together.
class FakeClock final : public Clock {
 public:
  WallTime wallNow() const override { return wall_; }
  MonoTime monoNow() const override { return mono_; }

  void advance(Duration d) {
    wall_ += std::chrono::duration_cast<WallTime::duration>(d);
    mono_ += d;
  }
  void setWall(WallTime t) { wall_ = t; }

 private:
  WallTime wall_ = WallTime(std::chrono::seconds(1'800'000'000));
  MonoTime mono_ = MonoTime(std::chrono::hours(1000));
};

}  // namespace kestrova::test
