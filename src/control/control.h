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
#include "server/viewer_services.h"

namespace kestrova {

// Turns viewers' input messages into real input on this desktop, and routes
// the view, app and lock-screen messages to their owners. One shared
// instance. `handle` parses on the caller's sequence; everything else runs on
// `main`, one message at a time in arrival order. It remembers the keys and
// the button a viewer holds so that `releaseAll` can let go of them.
class Control final : public InputSink, public std::enable_shared_from_this<Control> {
 public:
  using Pause = std::function<void(std::chrono::microseconds)>;

  // `poster` and the targets set below must outlive the control and every
  // task it posted to `main`. `captureRect` is the area viewers see, in
  // global display points. `pause` blocks the main sequence briefly between
  // the two halves of a key press (a sleep unless a test replaces it).
  static std::shared_ptr<Control> create(std::shared_ptr<Sequence> main, EventPoster& poster,
                                         std::function<Rect()> captureRect, Pause pause = {});

  // Any sequence. Text that is not a JSON object with a string "t" is dropped.
  void handle(const std::string& text) override;
  // Main sequence: releases every held key and the held button.
  void releaseAll();

  // Unset targets drop their messages (nothing of them is part of this build
  // yet, or the display cannot be used). Main sequence, before viewers come.
  void setView(ViewSettings* view) { view_ = view; }
  void setApps(AppCommands* apps) { apps_ = apps; }
  void setLockScreen(LockScreen* lock) { lock_ = lock; }

  // Test access to the held state.
  const std::set<std::uint16_t>& heldKeys() const { return heldKeys_; }
  std::optional<bool> heldRight() const { return heldRight_; }

 private:
  Control(std::shared_ptr<Sequence> main, EventPoster& poster, std::function<Rect()> captureRect,
          Pause pause);

  void dispatch(const boost::json::object& message, const std::string& type);
  std::optional<Point> point(const boost::json::object& message) const;
  void pointer(const boost::json::object& message, MouseAction action, int clickState);
  void click(const boost::json::object& message, bool right, int count);
  void button(const boost::json::object& message, bool down);
  void drag(const boost::json::object& message);
  void scroll(const boost::json::object& message);
  void wheel(const boost::json::object& message);
  void namedKey(const std::string& name, bool command);
  void keyEvent(const boost::json::object& message, bool down);
  void typeText(const std::string& text);
  void unlock(const boost::json::object& message);
  void preferences(const boost::json::object& message);
  void viewport(const boost::json::object& message);
  void pressKey(std::uint16_t code, ModifierFlags flags, std::chrono::microseconds pause);

  std::shared_ptr<Sequence> main_;
  EventPoster& poster_;
  std::function<Rect()> captureRect_;
  Pause pause_;
  ViewSettings* view_ = nullptr;
  AppCommands* apps_ = nullptr;
  LockScreen* lock_ = nullptr;

  std::set<std::uint16_t> heldKeys_;
  std::optional<bool> heldRight_;  // none, false = left, true = right
};

}  // namespace kestrova
