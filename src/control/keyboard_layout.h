#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "control/layout_map.h"

namespace kestrova {

// The desktop's current keyboard layout, as typing key by key needs it: what
// each key code types. Main sequence.
class KeyboardLayout {
 public:
  virtual ~KeyboardLayout() = default;
  // Names the layout in use; it changes when the layout does. Empty when
  // there is no layout data.
  virtual std::string sourceId() = 0;
  // What pressing the key with Mac virtual key code `macKeyCode` types, with
  // or without Shift, as UTF-8; empty when it types nothing (dead keys, keys
  // the layout lacks).
  virtual std::string character(std::uint16_t macKeyCode, bool shift) = 0;
  // What every key of the layout's active group types alone and with Shift,
  // as of the last `sourceId`; empty without layout data.
  virtual std::vector<KeymapKey> activeKeys() = 0;
};

}  // namespace kestrova
