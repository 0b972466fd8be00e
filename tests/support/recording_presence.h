/*
 * Stands in for the parts that react when viewers come and go, and puts their calls on one
 * timeline. parts() wires callbacks and pointers back to this object, and whatever is called
 * through them ends in note(), which stamps the line from the test's clock.
 */
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "app/viewer_presence.h"
#include "tests/support/fake_clock.h"

namespace kestrova::test {

// Every part that follows the viewers, recording each call as
// "<ms since the start> <part>" in one list, so that a test reads what
// happened, in which order and when.
class RecordingPresence final : public PresenceHub, public DisplayAssertion {
 public:
  explicit RecordingPresence(const FakeClock& clock) : clock_(clock), start_(clock.monoNow()) {}

  // The result holds `this` and pointers to members, so this object must outlive whatever uses the
  // parts.
  ViewerPresence::Parts parts() {
    ViewerPresence::Parts p;
    p.fillSessions = [this] { note("sessions"); };
    p.hub = this;
    p.input = &input_;
    p.tracking = &tracking_;
    p.updateKeepAwake = [this] { note("keepAwake"); };
    p.wakeDisplay = [this] { note("wake"); };
    p.display = this;
    return p;
  }

  void broadcastDevices() override { note("devices"); }
  bool paused() const override { return sharingPaused; }
  void hold() override {
    note("display.hold");
    // Counts a hold that arrives while one is already in force: hold, hold, release leaves
    // doubleHolds at 1 and held false.
    if (held) ++doubleHolds;
    held = true;
  }
  void release() override {
    note("display.release");
    held = false;
  }

  bool sharingPaused = false;
  bool held = false;
  int doubleHolds = 0;
  std::vector<std::string> calls;

 private:
  void note(const std::string& what) {
    // The cast drops fractions, so a call 1.9 ms after the start is stamped 1.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.monoNow() - start_);
    calls.push_back(std::to_string(ms.count()) + " " + what);
  }

  class Input final : public InputSwitch {
   public:
    explicit Input(RecordingPresence& log) : log_(log) {}
    void releaseAll() override { log_.note("input.releaseAll"); }
    void start() override { log_.note("input.start"); }
    void stop() override { log_.note("input.stop"); }

   private:
    RecordingPresence& log_;
  };
  class Tracking final : public ViewTracking {
   public:
    explicit Tracking(RecordingPresence& log) : log_(log) {}
    void start() override { log_.note("tracking.start"); }
    void stop() override { log_.note("tracking.stop"); }

   private:
    RecordingPresence& log_;
  };

  const FakeClock& clock_;
  const MonoTime start_;
  Input input_{*this};
  Tracking tracking_{*this};
};

}  // namespace kestrova::test
