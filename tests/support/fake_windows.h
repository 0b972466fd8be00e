/*
 * Simulates a desktop for window tests and logs the capture requests made of a grabber. Lookups
 * take two steps: a pid leads to a window id in `focused` or `mainOf`, and the id leads to the
 * attributes in `windows`; a missing entry at either step gives nullopt instead of a default.
 * Position and size setters log first and then change the stored window, so a test can check both
 * the order of writes and the state they leave.
 */
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "screen/grabber.h"
#include "screen/window_services.h"

namespace kestrova::test {

// A window system in memory. Writes are recorded in order as text
// ("size 7 429x814", "position 7 506,29") and also applied, so reads see them.
class FakeWindows final : public WindowServices {
 public:
  // Attributes are optional so that a test can clear one; reading it then gives the same nullopt
  // as reading an unknown window.
  struct Window {
    std::optional<bool> standard = true;
    std::optional<bool> fullScreen = false;
    std::optional<bool> minimised = false;
    std::optional<Point> position = Point{100, 100};
    std::optional<Size> size = Size{800, 600};
    // When false, writes are still logged but the stored position and size do not move.
    bool acceptsWrites = true;
  };

  // WindowList
  std::optional<std::vector<WindowEntry>> onScreenWindows() override {
    // Counts queries that return nullopt too.
    ++listQueries;
    return list;
  }
  Rect mainDisplayBounds() override { return display; }
  // FrontApp
  std::optional<int> frontmostPid() override { return front; }
  // ScreenList
  std::vector<ScreenInfo> screens() override { return screenList; }
  // WindowElements
  std::optional<WindowElement> focusedWindow(int pid) override { return lookup(focused, pid); }
  std::optional<WindowElement> mainWindow(int pid) override { return lookup(mainOf, pid); }
  std::optional<bool> isStandardWindow(WindowElement w) override {
    return read(w, &Window::standard);
  }
  std::optional<bool> isFullScreen(WindowElement w) override {
    return read(w, &Window::fullScreen);
  }
  std::optional<bool> isMinimised(WindowElement w) override { return read(w, &Window::minimised); }
  std::optional<Point> position(WindowElement w) override { return read(w, &Window::position); }
  std::optional<Size> size(WindowElement w) override { return read(w, &Window::size); }
  void setPosition(WindowElement w, Point p) override {
    // Logged before the lookup, so a write to an unknown id appears as well.
    writes.push_back("position " + std::to_string(w.id) + " " + num(p.x) + "," + num(p.y));
    auto it = windows.find(w.id);
    if (it != windows.end() && it->second.acceptsWrites) it->second.position = p;
  }
  void setSize(WindowElement w, Size s) override {
    writes.push_back("size " + std::to_string(w.id) + " " + num(s.w) + "x" + num(s.h));
    auto it = windows.find(w.id);
    if (it != windows.end() && it->second.acceptsWrites) it->second.size = s;
  }
  // Only logged: the order of `list` does not change.
  void raise(WindowElement w) override { writes.push_back("raise " + std::to_string(w.id)); }

  // A 1440 × 900 screen whose visible frame is 1440 × 875 at the bottom.
  void useSpecScreen() { screenList = {{{0, 0, 1440, 900}, {0, 0, 1440, 875}}}; }

  // Starts as a list with no windows, which differs from nullopt, the answer for no list at all.
  std::optional<std::vector<WindowEntry>> list = std::vector<WindowEntry>{};
  Rect display{0, 0, 1440, 900};
  std::optional<int> front;
  std::vector<ScreenInfo> screenList;
  std::map<int, std::uint64_t> focused;  // pid -> window id
  std::map<int, std::uint64_t> mainOf;
  std::map<std::uint64_t, Window> windows;
  std::vector<std::string> writes;
  int listQueries = 0;

 private:
  // to_string gives six decimals: 429 becomes "429.000000", then "429.", then "429", while 506.5
  // ends as "506.5". The point stops the stripping, so 100 keeps its own zeros.
  static std::string num(double v) {
    std::string s = std::to_string(v);
    s.erase(s.find_last_not_of('0') + 1);
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
  }
  // Does not check that the id exists in `windows`.
  std::optional<WindowElement> lookup(const std::map<int, std::uint64_t>& m, int pid) {
    auto it = m.find(pid);
    if (it == m.end()) return std::nullopt;
    return WindowElement{it->second};
  }
  // Takes a pointer to member, so one lookup serves attributes of different types.
  template <typename T>
  std::optional<T> read(WindowElement w, std::optional<T> Window::*field) {
    auto it = windows.find(w.id);
    if (it == windows.end()) return std::nullopt;
    return it->second.*field;
  }
};

// Records what the tracker asked of the capture, in order.
class RecordingGrabber final : public Grabber {
 public:
  struct Call {
    bool stop = false;
    CaptureTarget target;
  };
  void show(const CaptureTarget& target) override { calls.push_back({false, target}); }
  // A stop carries a default target, so only its `stop` flag has meaning.
  void stop() override { calls.push_back({true, {}}); }
  std::vector<Call> calls;
};

}  // namespace kestrova::test
