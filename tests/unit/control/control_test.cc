/*
 * Sends viewer messages as JSON text to a Control and compares the mouse, scroll and key events
 * that reach a recording poster. A message is taken in on arrival, view settings are applied on
 * the main sequence and input is posted on the typing sequence, so a test has to run both to see
 * everything a message does. Pauses between key down and key up are recorded instead of waited
 * for. Keys and buttons stay held from one message to the next, which is why most tables of cases
 * release everything before each row.
 */
#include "control/control.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "tests/support/fake_clock.h"
#include "tests/support/manual_sequence.h"
#include "tests/support/recording_event_poster.h"
#include "tests/support/recording_log.h"
#include "tests/support/viewer_text.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using Event = test::RecordingEventPoster::Event;

// Viewers see a 1000 x 500 area whose top-left is at (100, 50).
constexpr Rect kView{100, 50, 1000, 500};

// The fourth value is the click state: 1 for a single click, 2 for a double, 0 for a move without
// a button.
MouseEvent mouse(MouseAction action, MouseButton button, Point at, int state, ModifierFlags f = 0) {
  return {action, button, at, state, f};
}
KeyEvent key(std::uint16_t code, bool down, ModifierFlags f = 0, std::string text = {}) {
  return {code, down, f, std::move(text)};
}
constexpr auto L = MouseButton::Left;
constexpr auto R = MouseButton::Right;

class ControlTest : public ::testing::Test {
 protected:
  // The view is fixed at kView, so a message's x and y from 0 to 1 map to 100 to 1100 and 50 to
  // 550.
  ControlTest() {
    control = Control::create(
        main, typing, poster, [] { return kView; },
        [this](std::chrono::microseconds d) { pauses.push_back(d); });
  }

  // Hands the messages over as a connection would, then runs the main and
  // the typing sequences.
  std::vector<Event> run(const std::vector<std::string>& messages) {
    // Clears only the recorded events. Held keys and buttons, pauses and the pointer position
    // carry over, and later tests rely on that.
    poster.events.clear();
    for (const auto& m : messages) test::sendText(*control, m);
    main->runUntilIdle();
    typing->runUntilIdle();
    return poster.events;
  }

  // Lets go of whatever an earlier case held.
  void releaseAll() {
    // Main isn't run, as the releases are posted on the typing sequence. Their events stay in the
    // poster until the next run clears them.
    control->releaseAll();
    typing->runUntilIdle();
  }

  test::FakeClock clock;
  std::shared_ptr<test::ManualSequence> main = std::make_shared<test::ManualSequence>(clock);
  std::shared_ptr<test::ManualSequence> typing = std::make_shared<test::ManualSequence>(clock);
  test::RecordingEventPoster poster;
  std::vector<std::chrono::microseconds> pauses;
  std::shared_ptr<Control> control;
};

TEST_F(ControlTest, PointerAndButtonMessages) {
  const Point p{600, 300};  // x 0.5, y 0.5
  struct Case {
    const char* name;
    std::vector<std::string> messages;
    std::vector<Event> expected;
  };
  // A "move" is always a left drag with state 1, while "mdrag" depends on what "mdown" left held:
  // a drag with that button, or a plain move with state 0. In the last row the left "mup" ends the
  // right hold too, so the "mdrag" after it only moves. An n of 7 is capped at 3, and 0 or 2.5
  // falls back to 1. Names in mods that aren't known and entries that aren't strings are skipped.
  const std::vector<Case> cases = {
      {"down, move, up, hover",
       {R"({"t":"down","x":0.5,"y":0.5})", R"({"t":"move","x":0.5,"y":0.5})",
        R"({"t":"up","x":0.5,"y":0.5})", R"({"t":"hover","x":0.5,"y":0.5})"},
       {mouse(MouseAction::Down, L, p, 1), mouse(MouseAction::Dragged, L, p, 1),
        mouse(MouseAction::Up, L, p, 1), mouse(MouseAction::Moved, L, p, 1)}},
      {"click, double, right",
       {R"({"t":"click","x":0,"y":0})", R"({"t":"double","x":0,"y":0})",
        R"({"t":"right","x":1,"y":1})"},
       {mouse(MouseAction::Down, L, {100, 50}, 1), mouse(MouseAction::Up, L, {100, 50}, 1),
        mouse(MouseAction::Down, L, {100, 50}, 2), mouse(MouseAction::Up, L, {100, 50}, 2),
        mouse(MouseAction::Down, R, {1100, 550}, 1), mouse(MouseAction::Up, R, {1100, 550}, 1)}},
      {"a pointer message without numeric x and y does nothing",
       {R"({"t":"click","x":"0.5","y":0.5})", R"({"t":"down","y":0.5})", R"({"t":"hover"})"},
       {}},
      {"mdrag without a held button moves with click state 0",
       {R"({"t":"mdrag","x":0.5,"y":0.5,"mods":["shift"]})"},
       {mouse(MouseAction::Moved, L, p, 0)}},
      {"mdown n 7 gives 3, n 0 and missing give 1, any b but right is left",
       {R"({"t":"mdown","x":0.5,"y":0.5,"b":"middle","n":7})",
        R"({"t":"mdown","x":0.5,"y":0.5,"n":0})", R"({"t":"mdown","x":0.5,"y":0.5,"n":2.5})"},
       {mouse(MouseAction::Down, L, p, 3), mouse(MouseAction::Down, L, p, 1),
        mouse(MouseAction::Down, L, p, 1)}},
      {"a right drag carries its modifiers; mup takes its button from its own b",
       {R"({"t":"mdown","x":0.5,"y":0.5,"b":"right","n":1,"mods":["alt"]})",
        R"({"t":"mdrag","x":0.5,"y":0.5,"mods":["alt","cmd","bogus",3]})",
        R"({"t":"mup","x":0.5,"y":0.5,"b":"left"})", R"({"t":"mdrag","x":0.5,"y":0.5})"},
       {mouse(MouseAction::Down, R, p, 1, kOptionFlag),
        mouse(MouseAction::Dragged, R, p, 1, kOptionFlag | kCommandFlag),
        mouse(MouseAction::Up, L, p, 1), mouse(MouseAction::Moved, L, p, 0)}},
  };
  for (const auto& c : cases) {
    // Some rows end with a button still down, which would turn a later "mdrag" from a move into a
    // drag.
    releaseAll();
    EXPECT_EQ(run(c.messages), c.expected) << c.name;
  }
}

TEST_F(ControlTest, ScrollAndWheel) {
  struct Case {
    const char* name;
    std::optional<Point> pointer;
    std::string message;
    std::vector<Event> expected;
  };
  const Point p{600, 300};
  // A "scroll" gives fractions of the view and ScrollEvent lists the vertical amount first: dy
  // -0.003 * 500 = -1.5, rounded away from zero to -2, and dx 0.01 * 1000 = 10. With dx 0.0004 and
  // dy 0.0009 the amounts are 0.4 and 0.45, and nothing is posted. A "wheel" is already in points,
  // so -2.5 becomes -3, but 0.9 is dropped and not rounded up to 1. A wheel doesn't move the
  // pointer first, even from far away. The lowest value is written as a subtraction because
  // 2147483648 doesn't fit an int.
  const std::vector<Case> cases = {
      {"touch scroll from afar moves the pointer first",
       Point{0, 0},
       R"({"t":"scroll","x":0.5,"y":0.5,"dx":0.01,"dy":-0.003})",
       {mouse(MouseAction::Moved, L, p, 0), ScrollEvent{p, -2, 10, 0}}},
      {"touch scroll near the pointer does not move it",
       Point{601, 301},
       R"({"t":"scroll","x":0.5,"y":0.5,"dy":0.001})",
       {ScrollEvent{p, 1, 0, 0}}},
      {"under half a point on both axes posts nothing",
       Point{0, 0},
       R"({"t":"scroll","x":0.5,"y":0.5,"dx":0.0004,"dy":0.0009})",
       {}},
      {"wheel is clamped to 3000 and carries modifiers",
       Point{0, 0},
       R"({"t":"wheel","x":0.5,"y":0.5,"dy":5000,"dx":-2.5,"mods":["ctrl"]})",
       {ScrollEvent{p, 3000, -3, kControlFlag}}},
      {"wheel under one on both axes posts nothing",
       Point{0, 0},
       R"({"t":"wheel","x":0.5,"y":0.5,"dy":0.9,"dx":-0.9})",
       {}},
      {"huge scrolls stay in the 32-bit range",
       Point{600, 300},
       R"({"t":"scroll","x":0.5,"y":0.5,"dy":1e300,"dx":-1e300})",
       {ScrollEvent{p, 2147483647, -2147483647 - 1, 0}}},
  };
  for (const auto& c : cases) {
    // The position decides whether a scroll first posts a move: (0, 0) is far from the target,
    // (601, 301) is near enough.
    poster.position = c.pointer;
    EXPECT_EQ(run({c.message}), c.expected) << c.name;
  }
}

TEST_F(ControlTest, KeyMessages) {
  struct Case {
    const char* name;
    std::vector<std::string> messages;
    std::vector<Event> expected;
    std::vector<std::chrono::microseconds> pauses;
  };
  // "key" and "combo" press and let go with a pause between, 2 ms or, with Command, 15 ms. "kd"
  // and a "press" with a code have none. Only a real true counts as cmd, so "yes" gives a plain
  // key, and a capital V finds the same key as v. A "kd" carries its text only if that is a single
  // character and neither Command nor Control is down. Shift doesn't hinder it, so KeyA with shift
  // carries "A".
  const std::vector<Case> cases = {
      {"key Return presses 36 with a 2 ms pause",
       {R"({"t":"key","code":"Return"})"},
       {key(36, true), key(36, false)},
       {2000us}},
      {"key F5 is not a named key", {R"({"t":"key","code":"F5"})"}, {}, {}},
      {"combo v with cmd true is Command-V with 15 ms",
       {R"({"t":"combo","key":"v","cmd":true})"},
       {key(9, true, kCommandFlag), key(9, false, kCommandFlag)},
       {15000us}},
      {"combo with cmd \"yes\" is a plain v",
       {R"({"t":"combo","key":"V","cmd":"yes"})"},
       {key(9, true), key(9, false)},
       {2000us}},
      {"kd of ShiftLeft posts nothing", {R"({"t":"kd","code":"ShiftLeft","key":"Shift"})"}, {}, {}},
      {"kd KeyA with shift",
       {R"({"t":"kd","code":"KeyA","key":"A","mods":["shift"]})"},
       {key(0, true, kShiftFlag, "A")},
       {}},
      {"kd with cmd carries no text; without mods é does",
       {R"({"t":"kd","code":"KeyC","key":"c","mods":["cmd"]})",
        R"({"t":"kd","code":"KeyE","key":"é"})"},
       {key(8, true, kCommandFlag), key(14, true, 0, "é")},
       {}},
      {"kd with ctrl carries no text, a long key name none either",
       {R"({"t":"kd","code":"KeyC","key":"c","mods":["ctrl"]})",
        R"({"t":"kd","code":"ArrowLeft","key":"ArrowLeft"})"},
       {key(8, true, kControlFlag), key(123, true)},
       {}},
      {"a code found only by name",
       {R"({"t":"press","code":"Tab"})", R"({"t":"press","code":"esc"})"},
       {key(48, true), key(48, false), key(53, true), key(53, false)},
       {}},
      {"a code that is not a string or unknown does nothing",
       {R"({"t":"kd","code":7})", R"({"t":"kd","code":"Fn"})", R"({"t":"ku"})"},
       {},
       {}},
  };
  for (const auto& c : cases) {
    // Two rows in a row send "kd" for KeyC without a "ku". If the key were still held, the second
    // row would begin with an extra key up.
    releaseAll();
    // Cleared after the release, so that only pauses made by the row itself are compared.
    pauses.clear();
    EXPECT_EQ(run(c.messages), c.expected) << c.name;
    EXPECT_EQ(pauses, c.pauses) << c.name;
  }
}

// Modifier keys travel as flags on a key, or, in a press without a key, as
// the whole press: down in the order Control, Option, Shift, Super, Command,
// up in reverse, each bare.
TEST_F(ControlTest, SuperAndModifiersPressedAlone) {
  constexpr std::uint16_t kA = 0, kCommand = 55, kShift = 56, kOption = 58, kControl = 59,
                          kSuper = 128;
  struct Case {
    const char* name;
    std::vector<std::string> messages;
    std::vector<Event> expected;
    std::vector<std::chrono::microseconds> pauses;
  };
  // Without a code, or with an empty one, the modifiers are pressed as keys of their own, each
  // once however often it is named, and with a single 2 ms pause whether there is one or five. A
  // code that is null, a number or unknown is an error instead, and nothing is posted even when
  // modifiers are given. The same goes for mods that is a text and not an array.
  const std::vector<Case> cases = {
      {"press KeyA with super carries the Super flag",
       {R"({"t":"press","code":"KeyA","mods":["super"]})"},
       {key(kA, true, kSuperFlag), key(kA, false, kSuperFlag)},
       {}},
      {"super twice is one flag; unknown names and non-strings are ignored",
       {R"({"t":"press","code":"KeyA","mods":["super","hyper","super","Super",4,"ctrl"]})"},
       {key(kA, true, kSuperFlag | kControlFlag), key(kA, false, kSuperFlag | kControlFlag)},
       {}},
      {"kd with super carries no text, so the key goes with the flag",
       {R"({"t":"kd","code":"KeyA","key":"a","mods":["super"]})",
        R"({"t":"ku","code":"KeyA","mods":["super"]})"},
       {key(kA, true, kSuperFlag), key(kA, false, kSuperFlag)},
       {}},
      {"press without a code and super presses Super alone",
       {R"({"t":"press","mods":["super"]})"},
       {key(kSuper, true), key(kSuper, false)},
       {2000us}},
      {"ctrl and shift without a code: Control, Shift, then up in reverse",
       {R"({"t":"press","mods":["shift","ctrl"]})"},
       {key(kControl, true), key(kShift, true), key(kShift, false), key(kControl, false)},
       {2000us}},
      {"an empty code with every modifier, twice each",
       {R"({"t":"press","code":"","mods":["cmd","super","shift","alt","ctrl","super","cmd"]})"},
       {key(kControl, true), key(kOption, true), key(kShift, true), key(kSuper, true),
        key(kCommand, true), key(kCommand, false), key(kSuper, false), key(kShift, false),
        key(kOption, false), key(kControl, false)},
       {2000us}},
      {"no code and no known modifier posts nothing",
       {R"({"t":"press"})", R"({"t":"press","mods":[]})",
        R"({"t":"press","code":"","mods":"super"})", R"({"t":"press","mods":["hyper","meta"]})"},
       {},
       {}},
      {"an unknown or non-string code with modifiers posts nothing",
       {R"({"t":"press","code":"Fn","mods":["super"]})",
        R"({"t":"press","code":7,"mods":["ctrl"]})", R"({"t":"press","code":null,"mods":["alt"]})"},
       {},
       {}},
      {"a modifier's own code posts nothing in kd, ku and press",
       {R"({"t":"kd","code":"ShiftLeft","mods":["super"]})",
        R"({"t":"ku","code":"MetaLeft","mods":["super"]})",
        R"({"t":"press","code":"ControlRight","mods":["ctrl"]})"},
       {},
       {}},
  };
  for (const auto& c : cases) {
    releaseAll();
    pauses.clear();
    EXPECT_EQ(run(c.messages), c.expected) << c.name;
    EXPECT_EQ(pauses, c.pauses) << c.name;
    // No row may leave a key held: a press lets go of its keys itself, and the "kd" row has its
    // "ku".
    EXPECT_TRUE(control->heldKeys().empty()) << c.name;
  }
}

// A repeated "kd" first lets the key up, so the computer never sees two downs in a row. A release
// lifts the keys first and then the button.
TEST_F(ControlTest, HeldKeysAndButtonsAreReleased) {
  // Two kd without a ku: down, up, down; held once.
  EXPECT_EQ(run({R"({"t":"kd","code":"KeyA","key":"a"})", R"({"t":"kd","code":"KeyA","key":"a"})"}),
            (std::vector<Event>{key(0, true, 0, "a"), key(0, false), key(0, true, 0, "a")}));
  EXPECT_EQ(control->heldKeys(), (std::set<std::uint16_t>{0}));

  // KeyA is still held from the first step, so the release below has two keys and a button to
  // lift.
  run({R"({"t":"kd","code":"ArrowUp"})", R"({"t":"mdown","x":0.5,"y":0.5,"b":"right"})"});
  // Moves the pointer away from where the button went down. The button is let go at the pointer's
  // present place, (7, 8), not at (600, 300).
  poster.position = Point{7, 8};
  EXPECT_EQ(
      run({R"({"t":"release"})"}),
      (std::vector<Event>{key(0, false), key(126, false), mouse(MouseAction::Up, R, {7, 8}, 1)}));
  EXPECT_TRUE(control->heldKeys().empty());
  EXPECT_FALSE(control->heldRight());

  // Nothing held: nothing posted. A ku forgets its key.
  EXPECT_TRUE(run({R"({"t":"release"})"}).empty());
  run({R"({"t":"kd","code":"KeyB","key":"b"})", R"({"t":"ku","code":"KeyB"})"});
  EXPECT_TRUE(control->heldKeys().empty());

  // The held button is forgotten even when the pointer cannot be read.
  run({R"({"t":"mdown","x":0.5,"y":0.5})"});
  // Without a position there is no place to post the button up, so the release posts nothing.
  poster.position.reset();
  EXPECT_TRUE(run({R"({"t":"release"})"}).empty());
  EXPECT_FALSE(control->heldRight());
}

TEST_F(ControlTest, TextIsTypedInRunsWithRealReturnsAndTabs) {
  const std::string forty(40, 'x');
  struct Case {
    const char* name;
    std::string message;
    std::vector<Event> expected;
  };
  // Text travels on key code 0, with the same text on the down and the up, in runs of about 16
  // UTF-16 units. A line feed or tab ends the run and is pressed as a real key, 36 or 48, without
  // text. In the flag row the 15 letters leave room for one unit, but the flag goes in whole, so
  // that run is 19 units long and z starts the next. In the raw strings the backslash reaches the
  // JSON parser, which turns it into the line feed.
  const std::vector<Case> cases = {
      {"letters, a line feed, letters",
       R"({"t":"text","s":"ab\ncd"})",
       {key(0, true, 0, "ab"), key(0, false, 0, "ab"), key(36, true), key(36, false),
        key(0, true, 0, "cd"), key(0, false, 0, "cd")}},
      {"40 characters go out as 16 + 16 + 8",
       R"({"t":"text","s":")" + forty + R"("})",
       {key(0, true, 0, forty.substr(0, 16)), key(0, false, 0, forty.substr(0, 16)),
        key(0, true, 0, forty.substr(0, 16)), key(0, false, 0, forty.substr(0, 16)),
        key(0, true, 0, forty.substr(0, 8)), key(0, false, 0, forty.substr(0, 8))}},
      {"CR LF is one Return, a tab is Tab",
       "{\"t\":\"text\",\"s\":\"\\r\\n\\t\"}",
       {key(36, true), key(36, false), key(48, true), key(48, false)}},
      // 15 letters then a flag (4 UTF-16 units): the run is cut after the
      // flag, never inside it.
      {"a run never ends inside a character",
       R"({"t":"text","s":"abcdefghijklmno🇫🇷z"})",
       {key(0, true, 0, "abcdefghijklmno🇫🇷"), key(0, false, 0, "abcdefghijklmno🇫🇷"),
        key(0, true, 0, "z"), key(0, false, 0, "z")}},
      {"missing s types nothing", R"({"t":"text"})", {}},
  };
  // No release is needed between rows, because each key down here is followed by its key up.
  for (const auto& c : cases) EXPECT_EQ(run({c.message}), c.expected) << c.name;
}

TEST_F(ControlTest, BadInputIsDroppedAndNeverStopsTheProgram) {
  // Covers text that isn't JSON, JSON that isn't an object, a type that is missing, unknown or not
  // a string, numbers far outside the range of an int, and half of a surrogate pair.
  const std::vector<std::string> bad = {
      "",
      "not json",
      "[]",
      R"({"t":5})",
      R"({"x":1})",
      R"({"t":"nothing-known"})",
      R"({"t":"click","x":1e308,"y":-1e308})",
      R"({"t":"activate","pid":1e30})",
      R"({"t":"prefs","view":1e300})",
      R"({"t":"mdown","x":0,"y":0,"n":18446744073709551615})",
      "{\"t\":\"text\",\"s\":\"\\ud800\"}",
  };
  for (const auto& m : bad) {
    // The result is ignored on purpose: what counts is that the next message still works.
    run({m});
    // Still working afterwards.
    EXPECT_EQ(run({R"({"t":"click","x":0,"y":0})"}).size(), 2u) << m;
  }
}

// Writes each call down as a short text, so a test can compare both the calls and their order. It
// also remembers the fit setting, as Control behaves differently when fit is switched off.
class RecordingView final : public ViewSettings {
 public:
  void setViewport(double w, double h) override {
    calls.push_back("viewport " + n(w) + "x" + n(h));
  }
  bool fit() const override { return fit_; }
  void setFit(bool on) override {
    fit_ = on;
    calls.push_back(std::string("fit ") + (on ? "on" : "off"));
  }
  void setDesk(bool on) override { calls.push_back(std::string("desk ") + (on ? "on" : "off")); }
  void restoreAll() override { calls.push_back("restore"); }
  void setSharp(bool sharp, int view) override {
    calls.push_back(std::string("sharp ") + (sharp ? "on " : "off ") + std::to_string(view));
  }
  void tick() override { calls.push_back("tick"); }

  std::vector<std::string> calls;

 private:
  // Drops the decimals, so 390 is written as "390" and not as "390.000000".
  static std::string n(double v) { return std::to_string(static_cast<long long>(v)); }
  bool fit_ = true;
};

TEST_F(ControlTest, ViewportAndPreferencesReachTheView) {
  RecordingView view;
  control->setView(&view);
  run({R"({"t":"prefs"})"});
  // Missing preferences fall back to fit on, desk off, sharp off and view 0.
  EXPECT_EQ(view.calls, (std::vector<std::string>{"fit on", "desk off", "sharp off 0", "tick"}));

  view.calls.clear();
  run({R"({"t":"prefs","fit":false,"desk":true,"sharp":true,"view":2.7})",
       R"({"t":"prefs","fit":false,"desk":"yes","sharp":1})"});
  // "restore" comes only when fit goes from on to off. The second message finds it off already and
  // doesn't restore again. A view of 2.7 is cut to 2, and "yes" and 1 don't count as true.
  EXPECT_EQ(view.calls,
            (std::vector<std::string>{"restore", "fit off", "desk on", "sharp on 2", "tick",
                                      "fit off", "desk off", "sharp off 0", "tick"}));

  view.calls.clear();
  run({R"({"t":"viewport","w":390,"h":700})", R"({"t":"viewport","w":"wide"})"});
  // A width that isn't a number and a height that is missing both become 0, and the view is still
  // told.
  EXPECT_EQ(view.calls,
            (std::vector<std::string>{"viewport 390x700", "tick", "viewport 0x0", "tick"}));
}

TEST_F(ControlTest, UnlockWhenNotLockedOnlyLogs) {
  auto log = std::make_shared<test::RecordingLog>();
  setLogSink(log);
  // Two messages but one line in the log: an empty text is ignored silently. The line is a fixed
  // sentence, so what the viewer typed doesn't end up in it.
  run({R"({"t":"unlock","s":"secret"})", R"({"t":"unlock","s":""})"});
  EXPECT_EQ(log->lines(), std::vector<std::string>{"unlock ignored: the computer isn't locked"});
  // The sink is set outside the fixture and would otherwise stay in place for the tests that
  // follow.
  setLogSink(nullptr);
}

TEST_F(ControlTest, InputIsPostedOnTheTypingSequenceInArrivalOrder) {
  RecordingView view;
  control->setView(&view);
  // Sent directly and not through run, which would empty both sequences and hide which of them
  // does what.
  test::sendText(*control, R"({"t":"click","x":0,"y":0})");
  test::sendText(*control, R"({"t":"viewport","w":390,"h":700})");
  test::sendText(*control, R"({"t":"key","code":"tab"})");
  main->runUntilIdle();
  EXPECT_TRUE(poster.events.empty());  // nothing is posted on main
  // The viewport was sent between two inputs but doesn't wait for the click before it to be
  // posted.
  EXPECT_EQ(view.calls, (std::vector<std::string>{"viewport 390x700", "tick"}));
  typing->runUntilIdle();
  // Two events from the click, then two from the key, so the last one is the key up of Tab.
  ASSERT_EQ(poster.events.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<MouseEvent>(poster.events[0]));
  EXPECT_EQ(std::get<KeyEvent>(poster.events[3]), key(48, false));
}

// A viewer sending Command-key combinations much faster than they can be
// pressed (each holds its key 15 ms) and moves by the hundred thousand.
TEST_F(ControlTest, AFloodOfInputLeavesMainFreeAndWaitsBounded) {
  auto log = std::make_shared<test::RecordingLog>();
  setLogSink(log);
  const std::string combo = R"({"t":"combo","key":"v","cmd":true})";
  std::size_t sent = 0;
  // The message is 34 bytes long, so 4819 of them are sent. 1,000 are kept and the rest are
  // dropped.
  for (; sent < 160 * 1024; sent += combo.size()) test::sendText(*control, combo);
  for (int i = 0; i < 30000; ++i) {
    test::sendText(*control,
                   R"({"t":"move","x":)" + std::to_string(i % 100 / 100.0) + R"(,"y":0.5})");
  }
  // Main has to get to its own work while the input is still waiting. Pressing the keys there
  // would block it for 1,000 * 15 ms, or 15 s.
  bool mainRan = false;
  main->post([&] { mainRan = true; });
  main->runUntilIdle();
  EXPECT_TRUE(mainRan);
  EXPECT_TRUE(poster.events.empty());
  // 1,000 combinations wait; the moves after them are one.
  EXPECT_EQ(control->pendingInput().keys, 1000u);
  EXPECT_EQ(control->pendingInput().items, 1001u);
  // One line for the whole flood, not one for each dropped message, so a viewer can't fill the
  // log.
  EXPECT_EQ(log->lines().size(), 1u);

  typing->runUntilIdle();
  // 1,000 combinations make a down and an up each, and the 30,000 moves make one event.
  ASSERT_EQ(poster.events.size(), 2001u);
  EXPECT_EQ(std::get<KeyEvent>(poster.events[1999]), key(9, false, kCommandFlag));
  // Of the merged moves the last one counts: 29999 % 100 = 99 gives x 0.99, which is 1090 on the
  // screen, and y 0.5 is 300.
  EXPECT_EQ(std::get<MouseEvent>(poster.events[2000]),
            mouse(MouseAction::Dragged, L, {100 + 0.99 * 1000, 300}, 1));
  EXPECT_EQ(pauses.size(), 1000u);
  setLogSink(nullptr);
}

TEST_F(ControlTest, StopDropsWhatWaitsAndRefusesMore) {
  // This run completes, so the key is already down and held when the stop comes. The text and the
  // click below are still waiting.
  run({R"({"t":"kd","code":"KeyA","key":"a"})"});
  test::sendText(*control, R"({"t":"text","s":"typed after the stop"})");
  test::sendText(*control, R"({"t":"click","x":0,"y":0})");
  control->stop();
  EXPECT_TRUE(poster.interrupted);  // a text under way stops too
  test::sendText(*control, R"({"t":"click","x":0,"y":0})");
  // A release after the stop is refused like the click before it, so it adds nothing to the
  // waiting input.
  control->releaseAll();
  EXPECT_EQ(control->pendingInput().items, 0u);
  // Runs both sequences without a new message, to show that no step left over from before the stop
  // still posts.
  EXPECT_TRUE(run({}).empty());
}

}  // namespace
}  // namespace kestrova
