#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

#include "base/sequence.h"

namespace kestrova {

class Hub;

// The parts that follow the viewers, each as narrow as ViewerPresence needs.

// The hub: tells owners the device list and says whether sharing is paused.
class PresenceHub {
 public:
  virtual ~PresenceHub() = default;
  virtual void broadcastDevices() = 0;
  virtual bool paused() const = 0;
};

// Viewers' input on this desktop.
class InputSwitch {
 public:
  virtual ~InputSwitch() = default;
  // Lets go of the keys and the button that viewers hold down.
  virtual void releaseAll() = 0;
  virtual void start() = 0;
  virtual void stop() = 0;
};

// Following the front window and capturing it.
class ViewTracking {
 public:
  virtual ~ViewTracking() = default;
  virtual void start() = 0;
  virtual void stop() = 0;
};

// Keeps the display from blanking while someone watches it.
class DisplayAssertion {
 public:
  virtual ~DisplayAssertion() = default;
  virtual void hold() = 0;
  virtual void release() = 0;
};

// What happens when viewers come and go or sharing is paused: tracking,
// input and the display assertion start together while someone watches and
// stop together, at once on pause and `kStopAfter` after the last viewer
// left otherwise, unless one comes back in time. The display assertion is
// held exactly while at least one viewer is connected and sharing is on,
// never twice.
//
// Main sequence only. Every part must outlive the presence; the pending stop
// is cancelled when it goes.
class ViewerPresence {
 public:
  static constexpr std::chrono::seconds kStopAfter{4};

  struct Parts {
    // Redraws the menu's list of sessions; none while there is no menu.
    std::function<void()> fillSessions;
    PresenceHub* hub = nullptr;  // required
    // None when this display takes no input.
    InputSwitch* input = nullptr;
    // None when the screen cannot be captured.
    ViewTracking* tracking = nullptr;
    // The lock watch decides whether the display must stay on for the lock
    // screen; none while there is no lock watch.
    std::function<void()> updateKeepAwake;
    // Readiness: wakes a sleeping or blanked display for a viewer.
    std::function<void()> wakeDisplay;
    DisplayAssertion* display = nullptr;
  };

  ViewerPresence(Sequence& main, Parts parts);
  ~ViewerPresence();
  ViewerPresence(const ViewerPresence&) = delete;
  ViewerPresence& operator=(const ViewerPresence&) = delete;

  // The hub's viewer count changed, or sharing was paused or resumed.
  void clientsChanged(std::size_t count);

  bool displayHeld() const { return displayHeld_; }

 private:
  void stopWatching();
  void releaseDisplay();

  Sequence& main_;
  const Parts parts_;
  bool displayHeld_ = false;
  DelayedTask stopCapture_;
};

// The hub as the presence sees it. `hub` must outlive the adapter.
class HubPresence final : public PresenceHub {
 public:
  explicit HubPresence(Hub& hub) : hub_(hub) {}
  void broadcastDevices() override;
  bool paused() const override;

 private:
  Hub& hub_;
};

}  // namespace kestrova
