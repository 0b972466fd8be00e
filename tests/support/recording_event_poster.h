/*
 * Gathers mouse, scroll and key events into one list of variants that keeps the order in which
 * they were posted. The post calls share one path, which can be switched to refuse.
 */
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "control/event_poster.h"

namespace kestrova::test {

// Keeps every event it is asked to post, in order, for the test to compare.
class RecordingEventPoster final : public EventPoster {
 public:
  using Event = std::variant<MouseEvent, ScrollEvent, KeyEvent>;

  bool postMouse(const MouseEvent& event) override { return record(event); }
  bool postScroll(const ScrollEvent& event) override { return record(event); }
  bool postKey(const KeyEvent& event) override { return record(event); }
  std::optional<Point> pointer() override { return position; }
  void interrupt() override { interrupted = true; }

  std::vector<Event> events;
  bool interrupted = false;
  std::optional<Point> position = Point{0, 0};
  bool refuse = false;

 private:
  bool record(Event event) {
    // A refused event leaves no trace in `events`; the caller just gets false.
    if (refuse) return false;
    events.push_back(std::move(event));
    return true;
  }
};

}  // namespace kestrova::test
