#pragma once

#include <boost/json/object.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "base/geometry.h"
#include "base/sequence.h"
#include "control/control_targets.h"
#include "control/event_poster.h"
#include "control/input_queue.h"
#include "control/input_sink.h"

namespace kestrova {

// Turns viewers' input messages into real input on this desktop, and routes
// the view, app and lock-screen messages to their owners. One shared
// instance. `handle` sorts messages on the caller's sequence. Pointer, key and text
// messages then wait in a bounded input queue and are posted on `typing`,
// pauses between key halves included, one at a time in arrival order, so
// that typing never holds up `main`. The view, app and unlock messages run
// on `main`. It remembers the keys and the button a viewer holds so that
// `releaseAll` can let go of them.
class Control final : public InputSink, public std::enable_shared_from_this<Control> {
 public:
  using Pause = std::function<void(std::chrono::microseconds)>;

  // `poster` and the targets set below must outlive the control and every
  // task it posted. The poster is used on `typing` only. `captureRect` is
  // the area viewers see, in global display points, read on `typing`.
  // `pause` blocks `typing` briefly between the two halves of a key press (a
  // sleep unless a test replaces it).
  static std::shared_ptr<Control> create(std::shared_ptr<Sequence> main,
                                         std::shared_ptr<Sequence> typing, EventPoster& poster,
                                         std::function<Rect()> captureRect, Pause pause = {},
                                         InputLimits limits = {});

  // Any sequence. Types it does not know are dropped.
  void handle(ViewerMessage message) override;
  // Any sequence: lets go of every held key and the held button once the
  // input queued before has been applied.
  void releaseAll();
  // Any sequence, at shutdown: drops the input waiting and refuses more, so
  // that `typing` is left with at most the message it is applying.
  void stop();
  InputQueue::Pending pendingInput() const { return queue_->pending(); }

  // Unset targets drop their messages (nothing of them is part of this build
  // yet, or the display cannot be used). Main sequence, before viewers come.
  void setView(ViewSettings* view) { view_ = view; }
  void setApps(AppCommands* apps) { apps_ = apps; }
  void setLockScreen(LockScreen* lock) { lock_ = lock; }

  // Test access to the held state, while `typing` is not running.
  const std::set<std::uint16_t>& heldKeys() const { return heldKeys_; }
  std::optional<bool> heldRight() const { return heldRight_; }

 private:
  Control(std::shared_ptr<Sequence> main, EventPoster& poster, std::function<Rect()> captureRect,
          Pause pause);

  // On `typing`.
  void apply(InputItem& item);
  void dispatchInput(const boost::json::object& message, const std::string& type);
  void releaseHeld();
  // On `main`.
  void dispatchMain(const boost::json::object& message, const std::string& type,
                    const AppCommands::Reply& reply);
  std::optional<Point> point(const boost::json::object& message) const;
  void pointer(const boost::json::object& message, MouseAction action, int clickState);
  void click(const boost::json::object& message, bool right, int count);
  void button(const boost::json::object& message, bool down);
  void drag(const boost::json::object& message);
  void scroll(const boost::json::object& message);
  void wheel(const boost::json::object& message);
  void namedKey(const std::string& name, bool command);
  void keyEvent(const boost::json::object& message, bool down);
  void typePiece(const TypingPiece& piece);
  void unlock(const boost::json::object& message);
  void preferences(const boost::json::object& message);
  void viewport(const boost::json::object& message);
  void pressKey(std::uint16_t code, ModifierFlags flags, std::chrono::microseconds pause);
  // Presses the modifier keys of `pressed` and nothing else.
  void modifiersAlone(ModifierFlags pressed);

  std::shared_ptr<Sequence> main_;
  std::shared_ptr<InputQueue> queue_;
  EventPoster& poster_;
  std::function<Rect()> captureRect_;
  Pause pause_;
  ViewSettings* view_ = nullptr;
  AppCommands* apps_ = nullptr;
  LockScreen* lock_ = nullptr;

  // On `typing`.
  std::set<std::uint16_t> heldKeys_;
  std::optional<bool> heldRight_;  // none, false = left, true = right
};

}  // namespace kestrova
