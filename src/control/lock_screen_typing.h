#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "control/control_targets.h"
#include "control/key_typer.h"
#include "control/keyboard_layout.h"
#include "control/layout_map.h"

namespace kestrova {

// The lock screen as `Control` types at it: key lists built here on the
// main sequence from the current layout, typed by the key typer.
class LockScreenTyping final : public LockScreen {
 public:
  struct Parts {
    // Any sequence: whether the screen is locked as last seen.
    std::function<bool()> lockedNow;
    // None without layout data: then only Return and Tab can be typed.
    KeyboardLayout* layout = nullptr;
    std::shared_ptr<KeyTyper> typer;  // required
    std::function<void()> wakeDisplay;
  };

  explicit LockScreenTyping(Parts parts);

  bool locked() const override;
  void type(const std::string& text, std::chrono::microseconds gap) override;
  void unlock(const std::string& password) override;
  void wakeDisplay() override;

  // The last viewer left or sharing paused: typing meant for them ends.
  void dropTyping();

 private:
  const LayoutMap& map();

  const Parts parts_;
  LayoutMapCache cache_;
  const LayoutMap empty_{};
};

}  // namespace kestrova
