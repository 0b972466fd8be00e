#pragma once

#include "screen/capture_target.h"

namespace kestrova {

// What the tracker drives: the capture (`ScreenGrab`). Called on
// the main sequence. `show` restarts the capture only when the target differs
// from the running one; `stop` ends it.
class Grabber {
 public:
  virtual ~Grabber() = default;
  virtual void show(const CaptureTarget& target) = 0;
  virtual void stop() = 0;
};

}  // namespace kestrova
