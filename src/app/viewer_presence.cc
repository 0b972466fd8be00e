#include "app/viewer_presence.h"

#include "server/hub.h"

namespace kestrova {

ViewerPresence::ViewerPresence(Sequence& main, Parts parts)
    : main_(main), parts_(std::move(parts)) {}

ViewerPresence::~ViewerPresence() { stopCapture_.cancel(); }

void ViewerPresence::clientsChanged(std::size_t count) {
  if (parts_.fillSessions) parts_.fillSessions();
  parts_.hub->broadcastDevices();
  stopCapture_.cancel();

  if (parts_.hub->paused()) {
    if (parts_.input) parts_.input->releaseAll();
    // A pause also ends keeping a locked display awake and typing at it.
    if (parts_.updateKeepAwake) parts_.updateKeepAwake();
    stopWatching();
    return;
  }
  if (parts_.updateKeepAwake) parts_.updateKeepAwake();

  if (count == 0) {
    // Nobody is left to let go of what a viewer held down. The rest waits a
    // moment: a phone that reconnects should find everything still running.
    if (parts_.input) parts_.input->releaseAll();
    stopCapture_ = main_.postDelayed(kStopAfter, [this] { stopWatching(); });
    return;
  }

  if (parts_.wakeDisplay) parts_.wakeDisplay();
  if (!displayHeld_ && parts_.display) {
    parts_.display->hold();
    displayHeld_ = true;
  }
  if (parts_.input) parts_.input->start();
  if (parts_.tracking) parts_.tracking->start();
}

void ViewerPresence::stopWatching() {
  if (parts_.tracking) parts_.tracking->stop();
  if (parts_.input) parts_.input->stop();
  releaseDisplay();
}

void ViewerPresence::releaseDisplay() {
  if (!displayHeld_) return;
  parts_.display->release();
  displayHeld_ = false;
}

void HubPresence::broadcastDevices() { hub_.broadcastDevices(); }
bool HubPresence::paused() const { return hub_.paused(); }

}  // namespace kestrova
