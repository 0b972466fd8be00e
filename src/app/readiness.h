#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/display_power.h"
#include "base/preferences.h"
#include "base/sequence.h"
#include "base/sleep_inhibitor.h"

namespace kestrova {

// Keeps the computer reachable: holds the idle-sleep inhibitor while
// "stayAwake" is on, wakes the display for viewers, holds the display awake
// while they watch, and reads the power facts the settings show.
//
// Everything is called on `main`; the file reads of `refreshPower` run on
// `background`. The sequences, the preferences, the inhibitor and the
// display (null: no display to wake) outlive this object and every task it
// posts; an inhibitor answer that arrives after it is gone is released.
class Readiness {
 public:
  struct Roots {
    std::string proc = "/proc";
    std::string sys = "/sys";
  };

  Readiness(Sequence& main, Sequence& background, Preferences& preferences,
            SleepInhibitor& inhibitor, DisplayPower* display, Roots roots);
  ~Readiness();
  Readiness(const Readiness&) = delete;
  Readiness& operator=(const Readiness&) = delete;

  // `apply`, then `refreshPower` without a callback.
  void start();

  // The preference "stayAwake": true when absent. Writing stores it, then
  // applies it.
  bool stayAwake() const;
  void setStayAwake(bool on);
  // Asks for the inhibitor when "stayAwake" is on and none is held or asked
  // for; releases it at once when off. An answer that comes after the
  // switch went off is released as it arrives.
  void apply();

  // The inhibitor is really held. When it is not while "stayAwake" is on,
  // `awakeProblem` says why (empty while the request is still out).
  bool awakeHeld() const { return hold_ != nullptr; }
  const std::string& awakeProblem() const { return awakeProblem_; }

  // As if the user had touched the computer: the screen saver goes off, a
  // display in DPMS sleep comes on.
  void wakeDisplay();
  // Keeps the screen saver and display sleep off while viewers watch.
  // Holding twice holds once.
  void holdDisplay(bool on);
  bool displayHeld() const { return displayHeld_; }

  // Whether the computer restarts by itself after a power cut: Linux offers
  // no place to read it, so it is always unknown, and said to be unreadable
  // (not a failed read).
  std::optional<bool> autorestart() const { return std::nullopt; }
  bool autorestartReadable() const { return false; }
  // Nothing can switch it on here: `done(false)` on the main sequence.
  void enableAutorestart(std::function<void(bool)> done);

  // The root file system is encrypted (LUKS), as last read.
  bool fileVault() const { return fileVault_; }
  // Reads the facts on the background sequence, stores them on the main
  // sequence, then calls `done` if given.
  void refreshPower(std::function<void()> done);
  // A system battery: this computer is a laptop. Read with the other
  // facts, so the settings' frequent refreshes touch no file.
  bool hasBattery() const { return hasBattery_; }

 private:
  void answered(SleepInhibitor::Reply reply);

  Sequence& main_;
  Sequence& background_;
  Preferences& preferences_;
  SleepInhibitor& inhibitor_;
  DisplayPower* display_;
  Roots roots_;
  std::unique_ptr<SleepInhibitor::Hold> hold_;
  bool asking_ = false;
  std::string awakeProblem_;
  bool displayHeld_ = false;
  bool fileVault_ = false;
  bool hasBattery_ = false;
  // Tasks and answers check it before touching this object.
  std::shared_ptr<Readiness*> self_;
};

}  // namespace kestrova
