/*
 * Drives ShellActions against recording fakes and checks, call by call, what a user's action sets
 * off. The fakes and the plain callbacks write to one shared log, so comparing a single list of
 * strings also checks the order of calls across pairing, hub, update and alerts. Replies to alerts
 * are queued before the action runs, as indexes into the alert's buttons. Actions are reached both
 * by direct calls and through the table that fill writes for the settings model.
 */
#include "app/shell_actions.h"

#include <gtest/gtest.h>

#include "app/settings_model.h"
#include "tests/support/fake_connection.h"
#include "tests/support/manual_sequence.h"
#include "tests/support/null_handler.h"
#include "tests/support/recording_shell.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// Parts holds raw pointers into this struct and the lambdas capture its address, so a fixture must
// stay where it was built. Declaration order matters too: clock precedes the queue and model that
// take it, log precedes the recorders, and actions comes last so that it is destroyed before what
// it points to.
struct Fixture {
  test::FakeClock clock;
  std::shared_ptr<test::ManualSequence> queue = std::make_shared<test::ManualSequence>(clock);
  test::ShellLog log;
  test::RecordingAlerts alerts{log};
  test::RecordingPairing pairing{log};
  test::RecordingHub hub{log};
  test::RecordingUpdate update{log};
  SettingsModel model{SettingsModel::Sources{}, clock, "desk"};
  std::unique_ptr<ShellActions> actions = std::make_unique<ShellActions>([this] {
    ShellActions::Parts parts;
    parts.pairing = &pairing;
    parts.hub = &hub;
    parts.update = &update;
    parts.alerts = &alerts;
    // One fake stands for both the alerts and the window, so window.show and the alert lines come
    // out in the order they happened.
    parts.window = &alerts;
    parts.model = &model;
    // The refresh is noted but not carried out, so the rows stay as the test made them even after
    // an action asks for new ones.
    parts.refreshModel = [this] { log.note("refreshModel"); };
    parts.refreshOwnerLink = [this] { log.note("refreshOwnerLink"); };
    parts.quit = [this] { log.note("quit"); };
    // The flag becomes a suffix in the log, which lets an expected string tell a copy marked
    // owner-only from a plain one.
    parts.copy = [this](const std::string& text, bool ownerOnly) {
      log.note("copy " + text + (ownerOnly ? " owner-only" : ""));
    };
    return parts;
  }());

  // A viewer connected now, with the row the model made for it.
  std::shared_ptr<WebClient> connect(const std::string& name,
                                     std::optional<std::string> deviceID = std::nullopt,
                                     bool sharedLink = false) {
    auto client =
        std::make_shared<WebClient>(std::make_shared<test::FakeConnection>(), queue, clock,
                                    std::make_shared<test::NullHandler>(), false, false);
    Session session;
    session.name = name;
    session.deviceID = std::move(deviceID);
    session.sharedLink = sharedLink;
    session.client = client;
    // The same client goes into the hub's session and the model's row. The tests rely on that
    // shared identity to lead from a row to its session.
    hub.sessionList.push_back(session);
    SettingsModel::SessionRow row;
    // Read before the push_back, so the id equals the row's index: 0 for the first connect, 1 for
    // the second.
    row.id = static_cast<int>(model.sessions.size());
    row.name = name;
    row.sharedLink = sharedLink;
    row.viewer = client;
    model.sessions.push_back(row);
    return client;
  }
};

// The session decides what a disconnect means. On the shared link an alert comes first: 0 resets
// the owner link, 1 drops just this viewer, 2 leaves everything alone. A session with a device id
// has its pairing forgotten without a question, and one with neither is simply disconnected.
TEST(ShellActionsTest, DisconnectingActsOnTheRowsOwnViewer) {
  struct Case {
    std::string name;
    std::optional<std::string> deviceID;
    bool sharedLink;
    std::deque<int> answers;
    Strings want;
  };
  const std::string lockOut = "alert Lock out \u201cMy link\u201d?";
  const Case cases[] = {
      {"My link",
       std::nullopt,
       true,
       {0},
       {lockOut, "pairing.resetOwnerLink", "refreshOwnerLink", "hub.broadcastDevices"}},
      {"My link", std::nullopt, true, {1}, {lockOut, "hub.disconnect My link"}},
      {"My link", std::nullopt, true, {2}, {lockOut}},
      {"Ann",
       std::string("d1"),
       false,
       {},
       {"pairing.forget d1", "hub.broadcastDevices", "refreshModel"}},
      {"Tom", std::nullopt, false, {}, {"hub.disconnect Tom"}},
  };
  for (const auto& c : cases) {
    // The number tells the three "My link" cases apart in a failure message; -1 stands for no
    // queued answer.
    SCOPED_TRACE(c.name + " " + std::to_string(c.answers.empty() ? -1 : c.answers.front()));
    Fixture f;
    // Eve takes row 0, which puts the viewer under test in row 1. Her own device id would make a
    // mix-up visible as d9 in the log.
    auto other = f.connect("Eve", std::string("d9"));
    auto viewer = f.connect(c.name, c.deviceID, c.sharedLink);
    f.alerts.answers = c.answers;
    f.actions->disconnectSession(1);
    EXPECT_EQ(f.log.calls, c.want);
  }
}

// A row can outlast its session. Ann's session ends up at position 0, where Tom's was, so a lookup
// by position would forget d1. The one accepted reaction is to ask for fresh rows.
TEST(ShellActionsTest, ARowWhoseViewerLeftTouchesNobodyElse) {
  // With true the test still holds Tom's client during the call; with false it lets go before Ann
  // connects. The result must be the same.
  for (bool keptAlive : {false, true}) {
    SCOPED_TRACE(keptAlive);
    Fixture f;
    auto tom = f.connect("Tom");
    // Tom leaves; Ann, a paired guest, connects and takes his place.
    f.hub.sessionList.clear();
    if (!keptAlive) tom.reset();
    auto ann = f.connect("Ann", std::string("d1"));
    f.model.sessions.pop_back();  // the rows are those made before Ann came
    f.actions->disconnectSession(0);
    EXPECT_EQ(f.log.calls, Strings{"refreshModel"});
  }
  // With a single row, 1 is just past the end and -1 lies before the start. Unlike the stale row
  // above, neither even asks for a refresh.
  Fixture f;
  f.connect("Tom");
  f.actions->disconnectSession(1);
  f.actions->disconnectSession(-1);
  EXPECT_TRUE(f.log.calls.empty());
}

// The log carries just an alert's message, so the explanation, buttons and button roles are
// compared here on the recorded alert.
TEST(ShellActionsTest, ConfirmationsSayWhatTheyDo) {
  struct Case {
    std::function<void(Fixture&)> act;
    // The last two values are indexes into the buttons, cancel and then destructive. For the
    // removal, 1 is "Cancel" and 0 is "Remove"; nullopt means that no button is marked
    // destructive.
    Alert want;
  };
  const Case cases[] = {
      {[](Fixture& f) {
         // The tags and the curly apostrophe must reach the message unchanged, as must the single
         // ampersand in the next case.
         f.connect("Ann\u2019s <b>link</b>", std::nullopt, true);
         f.actions->disconnectSession(0);
       },
       {"Lock out \u201cAnn\u2019s <b>link</b>\u201d?",
        "It uses your own link, which all your scanned devices share. To keep it out, Kestrova "
        "gives that link a new key and QR code. Your other devices then scan the new code once.",
        {"Make a New Link", "Just Disconnect", "Cancel"},
        2,
        std::nullopt}},
      {[](Fixture& f) { f.actions->forgetDeviceItem(std::string("d1"), "Tom & Jerry"); },
       {"Remove \u201cTom & Jerry\u201d?",
        "It will have to pair again with a new code.",
        {"Remove", "Cancel"},
        1,
        0}},
      {[](Fixture& f) { f.actions->confirmStop(); },
       {"Stop sharing this computer?",
        "Everyone is cut off, and nothing can see or control this computer until sharing is "
        "resumed. Your own devices can resume it from their screen.",
        {"Stop Sharing", "Cancel"},
        1,
        std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want.message);
    Fixture f;
    c.act(f);
    // An ASSERT, because the next line reads all[0], which does not exist if no alert was
    // recorded.
    ASSERT_EQ(f.alerts.all.size(), 1u);
    const Alert& shown = f.alerts.all[0]->alert;
    EXPECT_FALSE(f.alerts.all[0]->sheet);
    EXPECT_EQ(shown.message, c.want.message);
    EXPECT_EQ(shown.informative, c.want.informative);
    EXPECT_EQ(shown.buttons, c.want.buttons);
    EXPECT_EQ(shown.cancel, c.want.cancel);
    EXPECT_EQ(shown.destructive, c.want.destructive);
  }
}

// checkForUpdates just starts the check; the outcome arrives when the fake's finish is called.
// Found leads straight to update.open without an alert, while the other two outcomes end in one. A
// failure's reason becomes the informative text.
TEST(ShellActionsTest, CheckingForUpdatesReportsOnlyWhenTheCheckAnswers) {
  struct Case {
    Update::Outcome outcome;
    Strings want;
    std::string informative;
  };
  const Case cases[] = {
      {{Update::Outcome::Kind::Found, ""}, {"update.checkNow", "update.open"}, ""},
      {{Update::Outcome::Kind::UpToDate, ""},
       {"update.checkNow", "alert Kestrova 1.4 is up to date"},
       ""},
      {{Update::Outcome::Kind::Failed, "the download site did not answer"},
       {"update.checkNow", "alert Kestrova could not check for updates"},
       "the download site did not answer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want.back());
    Fixture f;
    f.actions->checkForUpdates();
    // Time passes with no outcome delivered, so a report made too early or by a timeout would add
    // a line to the log.
    f.queue->advance(10min);
    EXPECT_EQ(f.log.calls, Strings{"update.checkNow"});
    f.update.finish(c.outcome);
    EXPECT_EQ(f.log.calls, c.want);
    // Found shows no alert and leaves this list empty. An alert missing from the other cases is
    // already caught by the log comparison above.
    if (!f.alerts.all.empty()) {
      EXPECT_EQ(f.alerts.all[0]->alert.informative, c.informative);
      EXPECT_EQ(f.alerts.all[0]->alert.buttons, Strings{"OK"});
    }
  }

  // Here the outcome arrives after ShellActions has been destroyed. The callback still held by the
  // fake must then do nothing, so no alert follows the checkNow line.
  Fixture gone;
  gone.actions->checkForUpdates();
  gone.actions.reset();
  gone.update.finish({Update::Outcome::Kind::UpToDate, ""});
  EXPECT_EQ(gone.log.calls, Strings{"update.checkNow"});
}

// Cases that use the table check the wiring done by fill, and the later ones call ShellActions
// directly. The origin passed to the hub differs between the routes: "the Kestrova window" from
// the table, "the menu bar" from toggleSharing.
TEST(ShellActionsTest, EveryActionReachesItsTarget) {
  struct Case {
    std::string name;
    std::function<void(Fixture&, SettingsModel::Actions&)> act;
    std::deque<int> answers;
    bool paused;
    Strings want;
  };
  const std::string stop = "alert Stop sharing this computer?";
  const std::string remove = "alert Remove \u201cTom\u201d?";
  const Case cases[] = {
      {"answer",
       [](Fixture&, SettingsModel::Actions& a) { a.answer("r1", true, true); },
       {},
       false,
       {"pairing.decide r1 allow owner"}},
      {"answer no",
       [](Fixture&, SettingsModel::Actions& a) { a.answer("r2", false, false); },
       {},
       false,
       {"pairing.decide r2 deny"}},
      {"disconnectSession",
       [](Fixture& f, SettingsModel::Actions& a) {
         f.connect("Tom");
         a.disconnectSession(0);
       },
       {},
       false,
       {"hub.disconnect Tom"}},
      {"forgetDevice",
       [](Fixture&, SettingsModel::Actions& a) { a.forgetDevice("d1"); },
       {},
       false,
       {"pairing.forget d1", "hub.broadcastDevices", "refreshOwnerLink"}},
      {"resetLink",
       [](Fixture&, SettingsModel::Actions& a) { a.resetLink(); },
       {},
       false,
       {"pairing.resetOwnerLink", "hub.broadcastDevices", "refreshOwnerLink"}},
      {"newCode",
       [](Fixture&, SettingsModel::Actions& a) { a.newCode(); },
       {},
       false,
       {"pairing.newCode"}},
      {"openScreen", [](Fixture&, SettingsModel::Actions& a) { a.openScreen(); }, {}, false, {}},
      {"openAccess", [](Fixture&, SettingsModel::Actions& a) { a.openAccess(); }, {}, false, {}},
      {"downloadUpdate",
       [](Fixture&, SettingsModel::Actions& a) { a.downloadUpdate(); },
       {},
       false,
       {"update.open"}},
      {"checkUpdates",
       [](Fixture&, SettingsModel::Actions& a) { a.checkUpdates(); },
       {},
       false,
       {"update.checkNow"}},
      {"disconnectEveryone",
       [](Fixture&, SettingsModel::Actions& a) { a.disconnectEveryone(); },
       {},
       false,
       {"hub.disconnectAll"}},
      {"stopSharing confirmed",
       [](Fixture&, SettingsModel::Actions& a) { a.stopSharing(); },
       {0},
       false,
       {stop, "hub.pause the Kestrova window"}},
      {"stopSharing cancelled",
       [](Fixture&, SettingsModel::Actions& a) { a.stopSharing(); },
       {1},
       false,
       {stop}},
      {"resumeSharing",
       [](Fixture&, SettingsModel::Actions& a) { a.resumeSharing(); },
       {},
       true,
       {"hub.resume the Kestrova window"}},
      {"quit", [](Fixture&, SettingsModel::Actions& a) { a.quit(); }, {}, false, {"quit"}},
      // The tray menu's own actions.
      {"toggleSharing paused",
       [](Fixture& f, SettingsModel::Actions&) { f.actions->toggleSharing(); },
       {},
       true,
       {"hub.resume the menu bar"}},
      {"toggleSharing confirmed",
       [](Fixture& f, SettingsModel::Actions&) { f.actions->toggleSharing(); },
       {0},
       false,
       {stop, "hub.pause the menu bar"}},
      {"toggleSharing cancelled",
       [](Fixture& f, SettingsModel::Actions&) { f.actions->toggleSharing(); },
       {1},
       false,
       {stop}},
      {"forgetDeviceItem removed",
       [](Fixture& f, SettingsModel::Actions&) { f.actions->forgetDeviceItem("d1", "Tom"); },
       {0},
       false,
       {"window.show", remove, "pairing.forget d1", "refreshOwnerLink"}},
      {"forgetDeviceItem cancelled",
       [](Fixture& f, SettingsModel::Actions&) { f.actions->forgetDeviceItem("d1", "Tom"); },
       {1},
       false,
       {"window.show", remove}},
      {"forgetDeviceItem without an id",
       [](Fixture& f, SettingsModel::Actions&) {
         // The queued 0 would confirm a removal if an alert came up. The empty log shows that
         // without an id neither the window nor the alert appears.
         f.actions->forgetDeviceItem(std::nullopt, "Tom");
       },
       {0},
       false,
       {}},
      {"copyLink",
       [](Fixture& f, SettingsModel::Actions&) {
         // The owner link carries a key and is copied with the flag set; the relay link in the
         // next case has none and is copied without it.
         f.model.ownerLink = "https://desk.local:9248/?k=secret";
         f.actions->copyLink();
       },
       {},
       false,
       {"copy https://desk.local:9248/?k=secret owner-only"}},
      {"copyRelayLink",
       [](Fixture& f, SettingsModel::Actions&) {
         f.model.relayLink = "https://desk.local:9248/";
         f.actions->copyRelayLink();
       },
       {},
       false,
       {"copy https://desk.local:9248/"}},
      {"showWindow",
       [](Fixture& f, SettingsModel::Actions&) { f.actions->showWindow(); },
       {},
       false,
       {"window.show"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    SettingsModel::Actions table;
    f.actions->fill(table);
    f.alerts.answers = c.answers;
    // Must be set before act, because toggleSharing branches on it: when paused it resumes at
    // once, otherwise it asks before stopping.
    f.hub.isPaused = c.paused;
    c.act(f, table);
    EXPECT_EQ(f.log.calls, c.want);
  }
}

}  // namespace
}  // namespace kestrova
