#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/sequence.h"
#include "control/event_poster.h"
#include "control/lock_typing.h"

namespace kestrova {

// Types the lock screen's key lists on the typing sequence: requests one
// after another in arrival order, never interleaved, each a single task of
// that sequence so that other input waits for it. Before every check step
// it asks the lock state afresh and stops when the screen is no longer
// locked; the keys it holds down are let go whenever it stops. Each list is
// wiped once typed, since an unlock's list spells the password.
//
// `add`, `drop` and `stop` may be called from any sequence.
class KeyTyper : public std::enable_shared_from_this<KeyTyper> {
 public:
  using Pause = std::function<void(std::chrono::microseconds)>;
  enum class Kind { Text, Unlock };

  // Steps waiting beyond this are refused: about 20,000 characters.
  static constexpr std::size_t kMaxWaitingSteps = 100000;

  struct Parts {
    std::shared_ptr<Sequence> typing;
    EventPoster* poster = nullptr;  // used on `typing` only; must outlive the typer
    // Whether the screen is locked now, asked afresh; on `typing`.
    std::function<bool()> stillLocked;
    // Blocks `typing` for a pause; unset: a wait that `drop` and `stop` end
    // at once.
    Pause pause;
  };

  static std::shared_ptr<KeyTyper> create(Parts parts);

  // Queues a key list; false when refused (stopped, empty or too much waiting).
  bool add(Kind kind, std::vector<LockStep> steps);
  // Drops the waiting requests and ends the one under way at its next step.
  void drop();
  // `drop`, and refuses every later request.
  void stop();
  std::size_t waitingSteps() const;

 private:
  struct Request {
    Kind kind = Kind::Text;
    std::vector<LockStep> steps;
  };

  explicit KeyTyper(Parts parts);
  void runNext();
  // False when the request must end: dropped, stopped, or no longer locked.
  bool run(const Request& request, unsigned generation);
  bool current(unsigned generation) const;
  void pause(std::chrono::microseconds duration, unsigned generation);
  void post(LockKey key, bool down);
  void releaseHeld();
  static void wipe(std::vector<LockStep>& steps);

  const Parts parts_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Request> waiting_;
  std::size_t waitingSteps_ = 0;
  unsigned generation_ = 0;  // changes on every drop
  bool stopped_ = false;

  // On `typing`.
  std::vector<LockKey> held_;
};

}  // namespace kestrova
