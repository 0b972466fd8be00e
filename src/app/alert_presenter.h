#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrova {

// A question with buttons. Buttons are named by their place in `buttons`;
// the first is the default (Enter). Texts are shown as plain text, never as
// markup: device names come from guests.
struct Alert {
  std::string message;
  std::string informative;
  std::vector<std::string> buttons;
  // The button that Escape and the window's close button answer.
  int cancel = 0;
  // A button that destroys something, drawn as such; none when no button does.
  std::optional<int> destructive;
};

// A window-modal alert that is showing. Ending it answers it as if the user
// had pressed `button`: the sheet's `ended` runs before `end` returns.
// Ending one that has already ended does nothing.
class AlertSheet {
 public:
  virtual ~AlertSheet() = default;
  virtual void end(int button) = 0;
};

// Shows alerts. Main sequence only. The event loop keeps running while an
// alert shows (network, timers, refreshes), so callers copy what they need
// before asking and check again afterwards.
class AlertPresenter {
 public:
  virtual ~AlertPresenter() = default;
  // Application-modal, raised and active in front of every window: returns
  // the button chosen once the user answered.
  virtual int run(const Alert& alert) = 0;
  // Window-modal on the settings window: returns at once; `ended` runs
  // exactly once with the button, whether the user or `AlertSheet::end`
  // answered. Requires the settings window (see WindowControl::exists).
  // The presenter must not call `ended` after its caller is gone: the app
  // shell destroys the presenter's window before the callers.
  virtual std::shared_ptr<AlertSheet> sheet(const Alert& alert,
                                            std::function<void(int button)> ended) = 0;
};

// The settings window as the alerts and actions see it. Main sequence only.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual bool exists() const = 0;
  // Shows, raises and activates it.
  virtual void show() = 0;
  // Shows and raises it without taking the focus, and asks for the user's
  // attention (the window's urgency hint).
  virtual void raiseForAttention() = 0;
};

}  // namespace kestrova
