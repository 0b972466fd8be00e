#include "control/lock_screen_typing.h"

#include <utility>

namespace kestrova {

LockScreenTyping::LockScreenTyping(Parts parts) : parts_(std::move(parts)) {}

bool LockScreenTyping::locked() const { return parts_.lockedNow && parts_.lockedNow(); }

void LockScreenTyping::type(const std::string& text, std::chrono::microseconds gap) {
  parts_.typer->add(KeyTyper::Kind::Text, lockTypingSteps(text, gap, map()));
}

void LockScreenTyping::unlock(const std::string& password) {
  parts_.typer->add(KeyTyper::Kind::Unlock, unlockSteps(password, map()));
}

void LockScreenTyping::wakeDisplay() {
  if (parts_.wakeDisplay) parts_.wakeDisplay();
}

void LockScreenTyping::dropTyping() { parts_.typer->drop(); }

const LayoutMap& LockScreenTyping::map() {
  if (!parts_.layout) return empty_;
  KeyboardLayout& layout = *parts_.layout;
  return cache_.current(layout.sourceId(), [&layout] { return layout.activeKeys(); });
}

}  // namespace kestrova
