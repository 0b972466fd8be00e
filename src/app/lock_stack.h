#pragma once

#include <functional>
#include <memory>

#include "base/sequence.h"
#include "control/event_poster.h"
#include "control/keyboard_layout.h"
#include "control/lock_state.h"

namespace kestrova {

class Control;
class Hub;
class KeyTyper;
class LockScreenTyping;
class LockWatch;
class Tracker;

// The screen lock, wired to the viewers: the lock watch tells every viewer
// {"t":"lock","locked":…} and the view tracker when the lock changes, keeps
// a watched locked display awake, and the control types `text` and
// `unlock` at the lock screen through the key typer on the typing sequence.
// Main sequence. Without a lock state the screen counts as never locked.
class LockStack {
 public:
  struct Environment {
    Sequence* main = nullptr;
    std::shared_ptr<Hub> hub;
    // The view shows the whole display while locked; none without capture.
    Tracker* tracker = nullptr;
    // None without input; then nothing is typed at the lock screen.
    Control* control = nullptr;
    std::shared_ptr<Sequence> typing;
    EventPoster* poster = nullptr;
    // The main sequence's lock state (with change signals), and the typing
    // thread's own for asking afresh while it types.
    std::unique_ptr<LockState> state;
    std::unique_ptr<LockState> query;
    std::unique_ptr<KeyboardLayout> layout;
    std::function<void()> wakeDisplay;
    bool pretendLocked = false;
  };

  explicit LockStack(Environment env);
  ~LockStack();
  LockStack(const LockStack&) = delete;
  LockStack& operator=(const LockStack&) = delete;

  // Reads the lock, then follows it.
  void start();
  // The viewers or the pause changed: keep-awake follows, and typing at
  // the lock screen ends when nobody watches a shared screen any more.
  void viewersChanged();
  // Before the typing sequence stops: typing under way ends at its next key.
  void stop();

  bool locked() const;

 private:
  void changed(bool locked);

  Environment env_;
  std::unique_ptr<LockWatch> watch_;
  std::shared_ptr<KeyTyper> typer_;
  std::unique_ptr<LockScreenTyping> screen_;
};

}  // namespace kestrova
