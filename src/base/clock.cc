/*
 * Hands out one shared clock object, created on first use.
 */
#include "base/clock.h"

namespace kestrova {

const Clock& systemClock() {
  static const SystemClock clock;
  return clock;
}

}  // namespace kestrova
