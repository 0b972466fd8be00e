// What follows the viewers, as sequences of events at given times against
// the calls the parts received, in order and with their times.
#include "app/viewer_presence.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/fake_clock.h"
#include "tests/support/manual_sequence.h"
#include "tests/support/recording_presence.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using test::FakeClock;
using test::ManualSequence;
using test::RecordingPresence;
using Calls = std::vector<std::string>;

// Times count from the start of the case and must not decrease, because the loop advances the
// clock by the difference between neighbours.
struct Event {
  int atMs;
  enum Kind { Viewers, Pause, Resume } kind;
  std::size_t count;  // the hub's viewer count after the event
};

// The expected calls are compared as whole strings, time in milliseconds first, so both the order
// and the moment of each call must match.
struct Case {
  const char* what;
  std::vector<Event> events;
  Calls calls;  // everything the parts received until 20 s
};

// The calls of one clientsChanged while sharing, with viewers connected.
Calls watching(const std::string& at, bool hold) {
  Calls c = {at + " sessions", at + " devices", at + " keepAwake", at + " wake"};
  if (hold) c.push_back(at + " display.hold");
  c.push_back(at + " input.start");
  c.push_back(at + " tracking.start");
  return c;
}
Calls lastLeft(const std::string& at) {
  return {at + " sessions", at + " devices", at + " keepAwake", at + " input.releaseAll"};
}
Calls stopped(const std::string& at, bool release) {
  Calls c = {at + " tracking.stop", at + " input.stop"};
  if (release) c.push_back(at + " display.release");
  return c;
}
Calls paused(const std::string& at, bool release) {
  Calls c = {at + " sessions", at + " devices", at + " input.releaseAll", at + " keepAwake"};
  for (auto& s : stopped(at, release)) c.push_back(s);
  return c;
}
Calls join(std::initializer_list<Calls> parts) {
  Calls all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(ViewerPresenceTest, FollowsTheViewersAndThePause) {
  using E = Event;
  // The delay runs from the last viewer's leaving: gone at 1000, stopped at 5000. A viewer at 4900
  // is 100 ms ahead of that, so the stop is dropped and the display, still held, is not taken
  // again.
  const Case cases[] = {
      {"the last viewer leaves and another comes within 4 s: nothing stops, one assertion",
       {{0, E::Viewers, 1}, {1000, E::Viewers, 0}, {4900, E::Viewers, 1}},
       join({watching("0", true), lastLeft("1000"), watching("4900", false)})},
      {"the last viewer leaves: input is let go at once, the rest stops at +4 s",
       {{0, E::Viewers, 1}, {1000, E::Viewers, 0}},
       join({watching("0", true), lastLeft("1000"), stopped("5000", true)})},
      {"a second viewer takes no second assertion, and one leaving stops nothing",
       {{0, E::Viewers, 1}, {500, E::Viewers, 2}, {900, E::Viewers, 1}},
       join({watching("0", true), watching("500", false), watching("900", false)})},
      {"pause with viewers: everything stops at once and the assertion goes",
       {{0, E::Viewers, 2}, {500, E::Pause, 2}},
       join({watching("0", true), paused("500", true)})},
      {"pause while the 4 s stop is pending: stops at once, and only once",
       {{0, E::Viewers, 1}, {1000, E::Viewers, 0}, {2000, E::Pause, 0}},
       join({watching("0", true), lastLeft("1000"), paused("2000", true)})},
      {"resume with viewers: wake, assertion, start",
       {{0, E::Pause, 1}, {2000, E::Resume, 1}},
       join({paused("0", false), watching("2000", true)})},
      {"viewers come and go while paused: nothing starts",
       {{0, E::Pause, 0}, {1000, E::Viewers, 1}, {2000, E::Viewers, 0}},
       join({paused("0", false), paused("1000", false), paused("2000", false)})},
      {"resume with nobody: stopped again 4 s later, nothing held",
       {{0, E::Pause, 0}, {1000, E::Resume, 0}},
       join({paused("0", false), lastLeft("1000"), stopped("5000", false)})},
  };
  for (const auto& c : cases) {
    FakeClock clock;
    ManualSequence main(clock);
    RecordingPresence parts(clock);
    ViewerPresence presence(main, parts.parts());
    int now = 0;
    for (const auto& e : c.events) {
      // Advancing first lets a stop that falls due between two events run before the later event
      // is delivered.
      main.advance(std::chrono::milliseconds(e.atMs - now));
      now = e.atMs;
      // The flag must change before clientsChanged, which is given just the viewer count; the
      // presence can learn of the pause through its parts alone.
      if (e.kind == Event::Pause) parts.sharingPaused = true;
      if (e.kind == Event::Resume) parts.sharingPaused = false;
      presence.clientsChanged(e.count);
    }
    // The latest event in the table is at 4900, so its stop would be due by 8900 and 20 s leaves
    // none pending.
    main.advance(std::chrono::milliseconds(20000 - now));
    // Once the 4 s have passed, the assertion is held exactly while someone
    // watches a shared screen.
    EXPECT_EQ(presence.displayHeld(), c.events.back().count > 0 && !parts.sharingPaused)
        << c.what;
    EXPECT_EQ(parts.calls, c.calls) << c.what;
    EXPECT_EQ(parts.doubleHolds, 0) << c.what;
    EXPECT_EQ(parts.held, presence.displayHeld()) << c.what;
  }
}

// The inner block destroys the presence while its 4 s stop is pending. The calls made up to then
// are cleared, so whatever is recorded later could come only from that stop.
TEST(ViewerPresenceTest, APendingStopEndsWithThePresence) {
  FakeClock clock;
  ManualSequence main(clock);
  RecordingPresence parts(clock);
  {
    ViewerPresence presence(main, parts.parts());
    presence.clientsChanged(1);
    presence.clientsChanged(0);
  }
  parts.calls.clear();
  main.advance(10s);
  EXPECT_TRUE(parts.calls.empty());
}

TEST(ViewerPresenceTest, ADisplayWithoutInputOrCaptureStillHoldsTheDisplay) {
  FakeClock clock;
  ManualSequence main(clock);
  RecordingPresence parts(clock);
  auto p = parts.parts();
  // With these four parts empty, their calls must be skipped and the rest kept: "devices" appears
  // once for the viewer coming and once for the leaving, and the display is still released at
  // 4000.
  p.input = nullptr;
  p.tracking = nullptr;
  p.fillSessions = nullptr;
  p.updateKeepAwake = nullptr;
  ViewerPresence presence(main, p);
  presence.clientsChanged(1);
  presence.clientsChanged(0);
  main.advance(4s);
  EXPECT_EQ(parts.calls,
            (Calls{"0 devices", "0 wake", "0 display.hold", "0 devices", "4000 display.release"}));
}

}  // namespace
}  // namespace kestrova
