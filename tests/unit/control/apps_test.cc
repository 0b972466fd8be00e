/*
 * Checks how an Apps object reports the focused field, the running apps and the launch catalog,
 * and how it activates, quits, launches and restarts. The fixture hands it fakes and lambdas in
 * place of the desktop: a test sets the workspace, focus or pointer, calls a method and reads back
 * three logs, sent for broadcasts, calls for callbacks such as tick, icon and open, and
 * workspace.calls for activate and close requests. Delayed steps wait on the main sequence until a
 * test advances it. The catalog is built on a second sequence, which has to be run first and main
 * after it before the results show.
 */
#include "control/apps.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "tests/support/fake_clock.h"
#include "tests/support/manual_sequence.h"
#include "tests/support/recording_workspace.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

// The captured area: 1000 × 500 at (100, 50).
constexpr Rect kView{100, 50, 1000, 500};

class FakeAccessibility final : public Accessibility {
 public:
  void setTimeout(std::chrono::milliseconds t) override { timeout = t; }
  // Answers only when the element belongs to the pid asked about, so a test has to set
  // workspace.front to the element's pid (42 for those made by field) before any focus is found.
  std::optional<FocusedElement> focused(int frontPid) override {
    if (!element || element->pid != frontPid) return std::nullopt;
    return element;
  }
  std::optional<FocusedElement> element;
  std::chrono::milliseconds timeout{0};
};

RunningApp app(int pid, std::string name, std::string path = {}, bool regular = true) {
  RunningApp a;
  a.pid = pid;
  a.name = std::move(name);
  a.bundlePath = std::move(path);
  a.regular = regular;
  return a;
}

class AppsTest : public ::testing::Test {
 protected:
  AppsTest() { make(); }

  // The lambdas capture this and read the fixture's fields when called, so a test can change view,
  // pointer or restartStarts after the Apps object exists.
  void make() {
    Apps::Parts parts;
    parts.workspace = &workspace;
    parts.accessibility = &accessibility;
    // Only pid 42 has a window number. This is why activating it is logged as "activate 42 7",
    // while 43 and 77 are logged with window 0.
    parts.frontWindow = [this](int pid) -> std::uint64_t {
      return pid == 42 ? frontWindow : 0;
    };
    parts.tick = [this] { calls.push_back("tick"); };
    parts.captureRect = [this] { return view; };
    parts.pointer = [this] { return pointer; };
    parts.broadcast = [this](const std::string& text) { sent.push_back(text); };
    // The blank path yields an empty icon on purpose, to show that an empty result is remembered
    // and not asked for again.
    parts.icon = [this](const std::string& path) {
      calls.push_back("icon " + path);
      return path == "/apps/blank.desktop" ? std::string() : "ICON:" + path;
    };
    // Only the notes path is in the built catalog, so a launch of any other path has to be
    // refused.
    parts.buildCatalog = [this] {
      ++catalogBuilds;
      BuiltCatalog built;
      built.json = R"({"t":"catalog","apps":[]})";
      built.paths = {"/apps/notes.desktop"};
      return built;
    };
    parts.open = [this](const std::string& path) -> std::optional<int> {
      calls.push_back("open " + path);
      return 77;
    };
    parts.restart = [this] {
      calls.push_back("restart");
      return restartStarts;
    };
    parts.quitProgram = [this] { calls.push_back("quit program"); };
    parts.ownPid = 1000;
    apps = std::make_unique<Apps>(*main, catalog, clock, std::move(parts));
  }

  // The messages of type `t` sent so far, parsed.
  std::vector<json::object> sentOf(const std::string& t) const {
    std::vector<json::object> out;
    for (const std::string& text : sent) {
      json::object o = json::parse(text).as_object();
      if (o.at("t") == t.c_str()) out.push_back(o);
    }
    return out;
  }
  // Takes the log and leaves it empty, so each check sees just the calls made since the previous
  // one.
  std::vector<std::string> workspaceCalls() {
    std::vector<std::string> out;
    std::swap(out, workspace.calls);
    return out;
  }

  test::FakeClock clock;
  std::shared_ptr<test::ManualSequence> main = std::make_shared<test::ManualSequence>(clock);
  std::shared_ptr<test::ManualSequence> catalog = std::make_shared<test::ManualSequence>(clock);
  test::RecordingWorkspace workspace;
  FakeAccessibility accessibility;
  Rect view = kView;
  std::optional<Point> pointer;
  std::uint64_t frontWindow = 7;
  bool restartStarts = true;
  int catalogBuilds = 0;
  std::vector<std::string> sent;
  std::vector<std::string> calls;
  // Declared last and so destroyed first, while the sequences, fakes and logs its callbacks point
  // to still exist.
  std::unique_ptr<Apps> apps;
};

// Makes a 200 wide element owned by pid 42. The reported height is that of its middle, y + h / 2,
// which is why some cases pass a height of 0 to place the middle exactly.
FocusedElement field(double y, double h, bool text = true) {
  FocusedElement e;
  e.textEntry = text;
  e.pid = 42;
  e.extents = Rect{300, y, 200, h};
  return e;
}

// fy is the middle of the field as a fraction of the view's height, rounded to three decimals. For
// y 290 and h 20 the middle is 300, and (300 - 50) / 500 = 0.5. For y 600 it is 610, which gives
// 1.12, outside the view, so fy is left out. For 50.25 it is 0.0005, which rounds up to 0.001, and
// 111.725 gives 0.12345, so 0.123. An element that takes no text gets no fy even at the middle.
TEST_F(AppsTest, FocusReportsTheFieldAndWhereItIs) {
  workspace.apps = {app(42, "Notes")};
  workspace.front = 42;
  workspace.title = "Shopping list";
  struct Case {
    const char* what;
    FocusedElement element;
    std::optional<double> fy;
    bool text;
    std::string label;
    Rect view = kView;
  };
  // Fills the three texts a label can come from. The first that isn't empty wins, in the order
  // placeholder, description, name.
  auto labelled = [](FocusedElement e, std::string placeholder, std::string description,
                     std::string name) {
    e.placeholder = std::move(placeholder);
    e.description = std::move(description);
    e.name = std::move(name);
    return e;
  };
  const std::vector<Case> cases = {
      {"a search field at the middle", labelled(field(290, 20), "Search", "Find", "Box"), 0.5,
       true, "Search"},
      {"a field below the view", field(600, 20), std::nullopt, true, ""},
      {"description beats name", labelled(field(290, 20), "", "Find", "Box"), 0.5, true, "Find"},
      {"name last", labelled(field(290, 20), "", "", "Box"), 0.5, true, "Box"},
      {"a button", labelled(field(290, 20, false), "", "", "Save"), std::nullopt, false, "Save"},
      {"half away from zero", field(50.25, 0.0), 0.001, true, ""},
      {"three decimals", field(111.725, 0.0), 0.123, true, ""},
      {"a view one point high is not divided by", field(50.25, 0.5), 0.5, true, "",
       Rect{100, 50, 1000, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    accessibility.element = c.element;
    view = c.view;
    sent.clear();
    // True forces the report, so a case that matches the one before it would still send its
    // message.
    apps->publishFocus(true);
    ASSERT_EQ(sent.size(), 1u);
    json::object o = json::parse(sent[0]).as_object();
    EXPECT_EQ(o.at("text").as_bool(), c.text);
    EXPECT_EQ(o.at("label").as_string(), c.label);
    EXPECT_EQ(o.at("app").as_string(), "Notes");
    EXPECT_EQ(o.at("window").as_string(), "Shopping list");
    EXPECT_EQ(o.at("pid").to_number<int>(), 42);
    if (c.fy) {
      ASSERT_TRUE(o.contains("fy"));
      EXPECT_DOUBLE_EQ(o.at("fy").to_number<double>(), *c.fy);
    } else {
      EXPECT_FALSE(o.contains("fy"));
    }
  }
}

// Focus is looked at again every 400 ms while started, and a message goes out only if the report
// differs from the last one sent. Each start sends one regardless.
TEST_F(AppsTest, FocusIsSentWhenItChangesAndOnceAtEachStart) {
  workspace.apps = {app(42, "Notes")};
  workspace.front = 42;
  accessibility.element = field(290, 20);
  apps->start();
  EXPECT_EQ(accessibility.timeout, 500ms);
  EXPECT_EQ(sent.size(), 1u) << "the first report is forced";
  main->advance(400ms * 3);
  EXPECT_EQ(sent.size(), 1u) << "nothing changed";
  accessibility.element = field(290, 20, false);
  main->advance(400ms);
  EXPECT_EQ(sent.size(), 2u);

  apps->stop();
  // Changes the focus while stopped: a poll still running would notice it and send a third
  // message.
  accessibility.element = field(290, 20);
  main->advance(400ms * 3);
  EXPECT_EQ(sent.size(), 2u) << "stopped";
  apps->start();
  EXPECT_EQ(sent.size(), 3u);
  main->advance(400ms);
  EXPECT_EQ(sent.size(), 3u) << "the last report survives a stop";

  // A long accessible name is cut; an app's bytes become valid UTF-8.
  FocusedElement e = field(290, 20);
  e.name = std::string(5000, 'x') + "\xff";
  accessibility.element = e;
  main->advance(400ms);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(json::parse(sent.back()).at("label").as_string().size(), 1000u);
}

// An app that can't be named is reported as "computer". The pointer is given as a fraction of the
// view: (350 - 100) / 1000 and (175 - 50) / 500 are both 0.25. Outside the view each axis is
// clamped on its own, so -0.14 becomes 0 and 1.7 becomes 1.
TEST_F(AppsTest, FrontLabelAndPointer) {
  FrontLabel none = apps->frontLabel();
  EXPECT_EQ(none.app, "computer");
  EXPECT_EQ(none.pid, 0);
  workspace.front = 42;
  EXPECT_EQ(apps->frontLabel().app, "computer") << "an app without a name";
  workspace.apps = {app(42, "Notes")};
  EXPECT_EQ(apps->frontLabel().app, "Notes");

  EXPECT_EQ(apps->cursorNorm(), (Point{0.5, 0.5})) << "unreadable: the centre";
  pointer = Point{350, 175};
  EXPECT_EQ(apps->cursorNorm(), (Point{0.25, 0.25}));
  pointer = Point{-40, 900};
  EXPECT_EQ(apps->cursorNorm(), (Point{0, 1}));
}

TEST_F(AppsTest, AppsAreListedByNameWithIconsMadeOnce) {
  // Seven apps go in and five come out: pid 13 isn't a regular app and pid 1000 is the program's
  // own. Pid 12 has no name and is shown as "App".
  workspace.apps = {app(10, "Notes", "/apps/notes.desktop"),
                    app(11, "mail", "/apps/mail.desktop"),
                    app(12, "", ""),
                    app(13, "Dock", "", false),
                    app(1000, "Kestrova"),
                    app(14, "Mail", "/apps/blank.desktop"),
                    app(15, "xterm", "")};
  // Pid 15 has no bundle path, so its icon comes from its window instead of the icon callback.
  workspace.windowIcons[15] = "OWN";
  workspace.front = 10;
  apps->publishApps();
  apps->publishApps();
  ASSERT_EQ(sent.size(), 2u);
  // The second list must equal the first although its icons come from the cache.
  EXPECT_EQ(sent[0], sent[1]);
  json::array list = json::parse(sent[0]).at("apps").as_array();
  std::vector<std::string> names;
  for (const auto& a : list) names.push_back(std::string(a.at("name").as_string()));
  // No name sorts as empty text; equal names keep their order.
  EXPECT_EQ(names, (std::vector<std::string>{"App", "mail", "Mail", "Notes", "xterm"}));
  EXPECT_EQ(list[1].at("path").as_string(), "/apps/mail.desktop");
  EXPECT_EQ(list[1].at("icon").as_string(), "ICON:/apps/mail.desktop");
  EXPECT_EQ(list[0].at("icon").as_string(), "");
  EXPECT_EQ(list[2].at("icon").as_string(), "") << "an empty icon";
  EXPECT_EQ(list[4].at("icon").as_string(), "OWN") << "the window's own icon";
  EXPECT_TRUE(list[3].at("active").as_bool());
  EXPECT_FALSE(list[1].at("active").as_bool());
  // The icons are fetched in the sorted order of the list, not in the order the workspace gave.
  // The second publish adds no call.
  EXPECT_EQ(calls, (std::vector<std::string>{"icon /apps/mail.desktop", "icon /apps/blank.desktop",
                                             "icon /apps/notes.desktop"}))
      << "each path once, an empty result cached too";
}

TEST_F(AppsTest, ManyRequestsForAppsMakeOneListPerHalfSecond) {
  workspace.apps = {app(10, "Notes")};
  // 50 requests 9 ms apart. The first is answered at time 0 and the other 49 share one answer, due
  // at 500 ms.
  for (int i = 0; i < 50; ++i) {
    apps->requestApps();
    main->advance(9ms);
  }
  // 450 ms: the first at once, one more waiting.
  EXPECT_EQ(workspace.appsReads, 1);
  main->advance(50ms);
  EXPECT_EQ(workspace.appsReads, 2);
  // No request came after the second list, so no third one may follow by itself.
  main->advance(2s);
  EXPECT_EQ(workspace.appsReads, 2);
  apps->requestApps();
  EXPECT_EQ(workspace.appsReads, 3) << "a request after a quiet while is answered at once";
}

TEST_F(AppsTest, TheCatalogIsBuiltOnceAndSentToWhoAsked) {
  std::vector<std::string> first, second;
  // Nobody has asked for a catalog yet, so this launch is dropped. It must not be kept and run
  // once the build below is done.
  apps->launch("/apps/notes.desktop");
  catalog->runUntilIdle();
  main->runUntilIdle();
  EXPECT_TRUE(calls.empty()) << "no launch before any catalog";

  apps->publishCatalog([&](const std::string& t) { first.push_back(t); });
  apps->launch("/apps/notes.desktop");  // waits for the build asked for first
  apps->launch("/apps/other.desktop");
  apps->publishCatalog([&](const std::string& t) { second.push_back(t); });
  main->runUntilIdle();
  EXPECT_EQ(catalogBuilds, 0) << "on its own sequence";
  // The build runs here, and its result is handed back to main, which then answers both callers
  // and opens the waiting path. Hence the order of the two runs.
  catalog->runUntilIdle();
  main->runUntilIdle();
  EXPECT_EQ(catalogBuilds, 1);
  EXPECT_EQ(first, (std::vector<std::string>{R"({"t":"catalog","apps":[]})"}));
  EXPECT_EQ(second, first);
  EXPECT_TRUE(sent.empty()) << "nothing to the other viewers";
  EXPECT_EQ(calls, (std::vector<std::string>{"open /apps/notes.desktop"}));

  // The launched app is brought to the front unless it got there itself.
  workspace.apps = {app(77, "Notes", "/apps/notes.desktop")};
  // The opened app has pid 77, as the open callback returned. It is activated only after a delay,
  // when it is in the workspace's list.
  main->advance(300ms);
  EXPECT_EQ(workspaceCalls(), (std::vector<std::string>{"activate 77 0"}));
  workspace.front = 77;
  main->advance(3s);
  // rfind with position 0 matches only at the start of the text, so a result of 0 would mean one
  // more activation of pid 77.
  for (const std::string& c : workspaceCalls()) EXPECT_NE(c.rfind("activate 77", 0), 0u) << c;
}

TEST_F(AppsTest, OnlyTheLastActivationRetries) {
  workspace.apps = {app(42, "Notes"), app(43, "mail")};
  workspace.front = 1;
  apps->activate(0);
  apps->activate(99);
  EXPECT_TRUE(workspaceCalls().empty()) << "no such app";

  apps->activate(43);
  apps->activate(42);
  // Both apps are activated at once. What the second call cancels is the retries of the first, not
  // its ticks.
  EXPECT_EQ(workspaceCalls(), (std::vector<std::string>{"activate 43 0", "activate 42 7"}));
  main->advance(150ms);
  EXPECT_EQ(calls, (std::vector<std::string>{"tick", "tick"}));
  main->advance(100ms);  // 0.25 s
  // The retry at 0.25 s is for 42 alone, since 43 has been superseded.
  EXPECT_EQ(workspaceCalls(), (std::vector<std::string>{"activate 42 7"}));
  workspace.front = 42;
  main->advance(350ms);  // 0.6 s: in front now
  EXPECT_TRUE(workspaceCalls().empty());
  main->advance(1s);
  EXPECT_EQ(calls.size(), 6u) << "ticks at 0.15, 0.4 and 0.8 s for each";
}

TEST_F(AppsTest, QuitAsksRegularAppsOnly) {
  workspace.apps = {app(42, "Notes"), app(43, "Panel", "", false), app(44, "Desktop"),
                    app(45, "Openbox"), app(1000, "Kestrova")};
  workspace.desktopOwner = 44;
  workspace.windowManager = 45;
  // In turn: two pids that aren't positive, the program itself, an app that isn't regular, the
  // owner of the desktop, the window manager and a pid not in the list.
  for (int pid : {0, -3, 1000, 43, 44, 45, 99}) apps->quit(pid);
  EXPECT_TRUE(workspaceCalls().empty());
  // A refused quit must not schedule the follow-up reports either.
  main->advance(5s);
  EXPECT_TRUE(sent.empty());

  apps->quit(42);
  EXPECT_EQ(workspaceCalls(), (std::vector<std::string>{"close 42"}));
  main->advance(500ms);
  EXPECT_EQ(sentOf("apps").size(), 1u);
  EXPECT_EQ(sentOf("focus").size(), 1u) << "forced";
  // The follow-ups are spread out: one by 0.5 s and three by 4 s, each with a tick, an app list
  // and a focus report that is sent even when nothing changed.
  main->advance(1s);
  main->advance(2500ms);
  EXPECT_EQ(sentOf("apps").size(), 3u);
  EXPECT_EQ(sentOf("focus").size(), 3u);
  EXPECT_EQ(calls, (std::vector<std::string>{"tick", "tick", "tick"}));
}

// If the helper doesn't start, the program has to keep running, as nothing would bring it back.
TEST_F(AppsTest, RestartQuitsOnlyOnceTheHelperRuns) {
  restartStarts = false;
  apps->restartApp();
  EXPECT_EQ(calls, (std::vector<std::string>{"restart"}));
  restartStarts = true;
  apps->restartApp();
  EXPECT_EQ(calls, (std::vector<std::string>{"restart", "restart", "quit program"}));
}

TEST_F(AppsTest, DelayedStepsEndWithTheApps) {
  workspace.apps = {app(42, "Notes")};
  apps->activate(42);
  apps->quit(42);
  apps->start();
  // Activate, quit and start have each left steps waiting on main. Destroying the object must
  // disarm them, or a tick would be logged when main is advanced.
  apps.reset();
  main->advance(5s);
  EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace kestrova
