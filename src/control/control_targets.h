#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace kestrova {

// What "viewport" and "prefs" drive: the view tracker, the window fitter and
// the capture. Main sequence.
class ViewSettings {
 public:
  virtual ~ViewSettings() = default;
  virtual void setViewport(double width, double height) = 0;
  virtual bool fit() const = 0;
  virtual void setFit(bool on) = 0;
  virtual void setDesk(bool on) = 0;
  // Gives fitted windows their old frames back.
  virtual void restoreAll() = 0;
  virtual void setSharp(bool sharp, int view) = 0;
  // Recomputes what the viewers see, so a change takes effect at once.
  virtual void tick() = 0;
};

// The app switcher's commands. Main sequence. Pids the system does not know,
// and 0, are ignored by the implementation.
class AppCommands {
 public:
  // Sends a text to the viewer that asked; any thread, and harmless once
  // that viewer has gone.
  using Reply = std::function<void(const std::string& text)>;

  virtual ~AppCommands() = default;
  virtual void restartApp() = 0;
  // A viewer asks for the running apps; every viewer is told.
  virtual void requestApps() = 0;
  // A viewer asks for the installed apps; only that viewer is told.
  virtual void publishCatalog(Reply reply) = 0;
  virtual void activate(int pid) = 0;
  virtual void quit(int pid) = 0;
  virtual void launch(const std::string& path) = 0;
};

// Typing at the lock screen. Main sequence, except `locked`.
class LockScreen {
 public:
  virtual ~LockScreen() = default;
  // Any sequence: text is sent to the lock screen or queued for typing as
  // it arrives, on the viewer's queue.
  virtual bool locked() const = 0;
  // Types `text` key by key with `gap` between keys.
  virtual void type(const std::string& text, std::chrono::microseconds gap) = 0;
  virtual void unlock(const std::string& password) = 0;
  virtual void wakeDisplay() = 0;
};

}  // namespace kestrova
