/*
 * Drives PairingAlert by hand and checks what it does with a guest's request to use the computer:
 * a sheet, a matching desktop notification, and one decision passed on to the pairing side. The
 * fakes in a fixture write to one shared log, so a test can check both what happened and in which
 * order. Time moves only when a test advances the manual sequence, which makes the 115 second
 * timeout exact. The last test puts the real registry in place of the recorded decisions and
 * follows the answers through to the waiting guests.
 */
#include "app/pairing_alert.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "access/pairing.h"
#include "app/settings_model.h"
#include "app/shell_actions.h"
#include "tests/support/fake_settings_sources.h"
#include "tests/support/manual_sequence.h"
#include "tests/support/recording_alerts.h"
#include "tests/support/temp_folder.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// The order of the members matters: the alert comes last because it is built from pointers to the
// ones above it, and so it is also destroyed before them. The lambdas hold the fixture's own
// address, so a fixture has to stay where it was made.
struct Fixture {
  test::FakeClock clock;
  test::ManualSequence main{clock};
  test::ShellLog log;
  test::RecordingAlerts alerts{log};
  test::RecordingNotifier notifier{log};
  test::RecordingDecisions pairing{log};
  std::function<bool()> phoneNotified = [] { return false; };
  bool ownerOnline = false;
  PairingAlert alert{main, [this] {
                       PairingAlert::Parts parts;
                       parts.pairing = &pairing;
                       parts.alerts = &alerts;
                       // One recorder plays both the sheets and the settings window, which is why
                       // windowExists is set on alerts and window lines appear in the same log.
                       parts.window = &alerts;
                       parts.notifier = &notifier;
                       // Goes through the fixture instead of copying the function, so a test can
                       // still replace phoneNotified after the alert is built.
                       parts.phoneNotified = [this] { return phoneNotified(); };
                       parts.ownerOnline = [this] { return ownerOnline; };
                       return parts;
                     }()};

  bool logged(const std::string& line) const {
    return std::find(log.calls.begin(), log.calls.end(), line) != log.calls.end();
  }

  Strings decisions() const {
    Strings out;
    for (const auto& call : log.calls) {
      // With a start position of 0, rfind can only match at the beginning of the line, so this is
      // a prefix test.
      if (call.rfind("pairing.decide", 0) == 0) out.push_back(call);
    }
    return out;
  }
};

TEST(PairingAlertTest, AsksWithTheRequestsTextsAndMirrorsThemInANotification) {
  struct Case {
    bool renew;
    std::string message;
    std::string informative;
  };
  const Case cases[] = {
      {false, "Allow \u201cAnn\u2019s phone\u201d to use this computer?",
       "It will see the screen and be able to click and type. It has to be allowed again every "
       "day. You can remove it from the Kestrova menu."},
      {true, "Let \u201cAnn\u2019s phone\u201d keep using this computer?",
       "Its daily check is due. Allow it for another day, or say no to cut it off."},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.alert.askToAllow("r1", "Ann\u2019s phone", c.renew);
    // Comparing the whole log fixes the order too: attention first, then the notification, then
    // the sheet. 7 is the id the fake gives a fixture's first notification.
    EXPECT_EQ(f.log.calls, (Strings{"window.attention", "notify 7", "sheet " + c.message}));
    const Alert& shown = f.alerts.all.at(0)->alert;
    EXPECT_EQ(shown.message, c.message);
    EXPECT_EQ(shown.informative, c.informative);
    EXPECT_EQ(shown.buttons, (Strings{"Allow", "Don\u2019t Allow"}));
    // An index into buttons: 1 is the refusal, so cancelling the sheet never means Allow.
    EXPECT_EQ(shown.cancel, 1);
    const DesktopNotification& note = f.notifier.shown.at(0);
    EXPECT_EQ(note.summary, c.message);
    EXPECT_EQ(note.body, c.informative);
    ASSERT_EQ(note.actions.size(), 3u);
    EXPECT_EQ(note.actions[0], (std::pair<std::string, std::string>{"allow", "Allow"}));
    EXPECT_EQ(note.actions[1], (std::pair<std::string, std::string>{"deny", "Don\u2019t Allow"}));
    EXPECT_EQ(note.actions[2].first, "default");
    EXPECT_EQ(note.urgency, 1);
    EXPECT_EQ(note.desktopEntry, "com.orrindale.velmorin");
  }
}

TEST(PairingAlertTest, AsksOnlyWhenNoOwnerDeviceIsNotifiedAndNoneIsOnline) {
  Fixture f;
  test::FakeSettingsSources sources;
  PairedDevice owner;
  owner.id = "o1";
  owner.name = "Ann";
  owner.owner = true;
  owner.push = PushSubscription{"https://push.invalid/1", "key", "auth"};
  sources.deviceList = {owner};
  SettingsModel::Sources from;
  from.registry = &sources;
  SettingsModel model(from, f.clock, "desk");
  model.refresh(true, true, "");
  f.phoneNotified = [&model] { return model.phoneNotified; };

  // The owner's target is one that nothing sends to (an iPhone app's
  // without an APNs configuration): the computer asks.
  f.alert.request("r1", "Tom", false);
  EXPECT_EQ(f.alerts.showingSheets(), 1);

  // Notified on the phone: no alert here.
  Fixture notified;
  sources.notified = true;
  // The lambda reads the model, not the source, so a refresh has to carry the changed value over
  // before the request is made.
  model.refresh(true, true, "");
  notified.phoneNotified = [&model] { return model.phoneNotified; };
  notified.alert.request("r2", "Tom", false);
  // Decisions go to this log as well, so an empty one also shows that the request was not
  // declined, only left for the owner.
  EXPECT_TRUE(notified.log.calls.empty());
  EXPECT_EQ(notified.alerts.showingSheets(), 0);

  // An owner watching now answers in its own page instead.
  Fixture watched;
  // phoneNotified keeps its default of false here, so the online owner alone holds the alert back.
  watched.ownerOnline = true;
  watched.alert.request("r1", "Tom", false);
  EXPECT_TRUE(watched.log.calls.empty());
}

TEST(PairingAlertTest, AnUnansweredSheetDeclinesOnceAfter115Seconds) {
  Fixture f;
  f.alert.askToAllow("r1", "Tom", false);
  f.main.advance(114s);
  EXPECT_TRUE(f.decisions().empty());
  f.main.advance(1s);
  EXPECT_EQ(f.decisions(), Strings{"pairing.decide r1 deny"});
  EXPECT_EQ(f.alerts.showingSheets(), 0);
  EXPECT_TRUE(f.logged("notification.close 7"));
  // Long past the deadline, the count must still be one: the timeout does not fire again.
  f.main.advance(10min);
  EXPECT_EQ(f.decisions().size(), 1u);
}

TEST(PairingAlertTest, AnsweringTheSheetDecidesOnceAndTakesTheNotificationAway) {
  for (int button : {0, 1}) {
    Fixture f;
    f.alert.askToAllow("r1", "Tom", false);
    f.main.advance(30s);
    f.alerts.answer(0, button);
    EXPECT_EQ(f.decisions(),
              Strings{button == 0 ? "pairing.decide r1 allow" : "pairing.decide r1 deny"});
    EXPECT_TRUE(f.logged("notification.close 7"));
    EXPECT_FALSE(f.alert.showing());
    f.main.advance(10min);  // the timeout is gone with the sheet
    EXPECT_EQ(f.decisions().size(), 1u);
  }
}

// The clock runs from each sheet's own start. r1 is asked at 0 s and would time out at 115 s; r2
// is asked at 60 s and times out at 175 s. The steps of 60, 55 and 60 s stop at exactly those
// points.
TEST(PairingAlertTest, ASecondRequestReplacesTheSheetAndLeavesTheFirstPending) {
  Fixture f;
  f.alert.askToAllow("r1", "Tom", false);
  f.main.advance(60s);
  f.alert.askToAllow("r2", "Eve", false);

  EXPECT_TRUE(f.decisions().empty());
  ASSERT_EQ(f.alerts.all.size(), 2u);
  // Replacing a sheet ends it, and the recorder then holds an answer for it. That answer must not
  // be taken for the user's, or r1 would be declined here.
  EXPECT_TRUE(f.alerts.all[0]->answer.has_value());
  EXPECT_FALSE(f.alerts.all[1]->answer.has_value());
  EXPECT_EQ(f.notifier.shown.size(), 2u);
  EXPECT_TRUE(f.logged("notification.close 7"));

  // The first request's timeout does not reach the second sheet.
  f.main.advance(55s);
  EXPECT_TRUE(f.decisions().empty());
  EXPECT_EQ(f.alerts.showingSheets(), 1);
  f.main.advance(60s);
  EXPECT_EQ(f.decisions(), Strings{"pairing.decide r2 deny"});
}

TEST(PairingAlertTest, ARequestDecidedElsewhereEndsItsSheetWithoutASecondDecision) {
  Fixture f;
  f.alert.askToAllow("r1", "Tom", false);
  f.alert.onDecided("r0");  // another request: the sheet stays
  EXPECT_EQ(f.alerts.showingSheets(), 1);
  f.alert.onDecided("r1");
  EXPECT_EQ(f.alerts.showingSheets(), 0);
  EXPECT_TRUE(f.logged("notification.close 7"));
  // Passes the 115 s mark, so a timeout left running after onDecided would show up as a late
  // denial.
  f.main.advance(10min);
  EXPECT_TRUE(f.decisions().empty());
}

TEST(PairingAlertTest, WithoutTheSettingsWindowARequestIsDeclinedAtOnce) {
  Fixture f;
  f.alerts.windowExists = false;
  f.alert.askToAllow("r1", "Tom", false);
  // The whole log is this one line: without a window there is no call for attention, no
  // notification and no sheet that nobody could answer.
  EXPECT_EQ(f.log.calls, Strings{"pairing.decide r1 deny"});
}

TEST(PairingAlertTest, TheNotificationsActionsAnswerTheSheet) {
  struct Case {
    std::string key;
    Strings decisions;
    int showing;
    bool windowShown;
  };
  const Case cases[] = {
      {"allow", {"pairing.decide r1 allow"}, 0, false},
      {"deny", {"pairing.decide r1 deny"}, 0, false},
      {"default", {}, 1, true},
      {"other", {}, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    Fixture f;
    f.alert.askToAllow("r1", "Tom", false);
    // Sent with the real keys too, so "allow" under a foreign id must not let the guest in.
    f.alert.actionInvoked(99, c.key);  // not ours
    f.alert.actionInvoked(7, c.key);
    EXPECT_EQ(f.decisions(), c.decisions);
    EXPECT_EQ(f.alerts.showingSheets(), c.showing);
    EXPECT_EQ(f.logged("window.show"), c.windowShown);
    EXPECT_EQ(f.logged("notification.close 7"), c.showing == 0);
    f.alert.actionInvoked(7, c.key);  // a second click changes nothing more
    // For "default" and "other" the sheet is still up, so its timeout adds the one decision now.
    // For "allow" and "deny" the decision was already made and the count stays at one.
    f.main.advance(10min);
    EXPECT_LE(f.decisions().size(), 1u);
  }
}

TEST(PairingAlertTest, TheNotificationFollowsWhatTheServiceCanDo) {
  Fixture plain;
  plain.notifier.serverCapabilities = {"body"};
  plain.alert.askToAllow("r1", "<b>Ann</b> & Bob", false);
  // A service that does not list "actions" gets a notification without buttons, and the sheet
  // remains the place to answer.
  EXPECT_TRUE(plain.notifier.shown.at(0).actions.empty());
  EXPECT_EQ(plain.alerts.showingSheets(), 1);
  // The summary is plain text to every service: the name shows as typed.
  EXPECT_EQ(plain.notifier.shown.at(0).summary,
            "Allow \u201c<b>Ann</b> & Bob\u201d to use this computer?");

  // Quotes stay as they are, and the ampersands that the escaping itself adds are not escaped a
  // second time.
  EXPECT_EQ(escapeNotificationMarkup("<b>Ann</b> & <a href=\"x\">Bob</a>"),
            "&lt;b&gt;Ann&lt;/b&gt; &amp; &lt;a href=\"x\"&gt;Bob&lt;/a&gt;");
  Fixture markup;
  markup.notifier.serverCapabilities = {"actions", "body-markup"};
  markup.alert.askToAllow("r1", "Tom", false);
  // Escaping applies to the notification's body only; the sheet keeps the plain text, which serves
  // here as the source for the comparison.
  EXPECT_EQ(markup.notifier.shown.at(0).body,
            escapeNotificationMarkup(markup.alerts.all.at(0)->alert.informative));
}

// The alert over the real registry: its answers reach the guest waiting for
// them, and a request it let go of stays open for the owner's devices.
TEST(PairingAlertTest, AnswersReachTheGuestsWaitingInTheRegistry) {
  test::TempFolder folder;
  test::FakeClock clock;
  auto main = std::make_shared<test::ManualSequence>(clock);
  auto background = std::make_shared<test::ManualSequence>(clock);
  auto registry = Pairing::create(folder.path(), main, background, clock);
  test::ShellLog log;
  test::RecordingAlerts alerts{log};
  test::RecordingNotifier notifier{log};
  PairingControlOver decisions(*registry);
  PairingAlert::Parts parts;
  parts.pairing = &decisions;
  parts.alerts = &alerts;
  parts.window = &alerts;
  parts.notifier = &notifier;
  // phoneNotified and ownerOnline are left unset in these parts, and requests still bring up a
  // sheet.
  PairingAlert alert(*main, parts);
  registry->onRequest = [&](const std::string& id, const std::string& name, bool renew) {
    alert.request(id, name, renew);
  };
  registry->onDecided = [&](const std::string& id) { alert.onDecided(id); };
  registry->load();
  main->runUntilIdle();

  // Submits a request as a guest at its own address and collects what that guest hears. The
  // outcomes are shared because the wait's callback can run long after this lambda has returned.
  // The 10 minute wait outlasts the sheet's timeout, so it does not end first. If submit gives
  // back something other than an id, std::get throws and the test fails.
  auto ask = [&](std::uint8_t peer, const std::string& name) {
    auto id = std::get<std::string>(
        registry->submit(registry->code(), name, PeerAddress::ipv4({192, 168, 1, peer})));
    auto outcomes = std::make_shared<std::vector<Outcome>>();
    registry->wait(id, 10min, [outcomes](const Outcome& o) { outcomes->push_back(o); });
    main->runUntilIdle();
    return std::make_pair(id, outcomes);
  };
  auto [tom, tomHears] = ask(1, "Tom");
  registry->newCode();
  auto [eve, eveHears] = ask(2, "Eve");
  EXPECT_EQ(alerts.showingSheets(), 1);
  // Eve's sheet took the place of Tom's, yet both requests are open: losing the sheet decided
  // nothing for Tom.
  EXPECT_EQ(registry->pendingRequests().size(), 2u);

  // The newest notification is Eve's, and its id is one below the next to be given out.
  alert.actionInvoked(notifier.nextID - 1, "allow");
  main->runUntilIdle();
  ASSERT_EQ(eveHears->size(), 1u);
  EXPECT_EQ((*eveHears)[0].kind, Outcome::Kind::Allowed);
  EXPECT_TRUE(tomHears->empty());
  EXPECT_EQ(registry->pendingRequests(), (std::vector<PendingRequest>{{tom, "Tom", false}}));

  // Asked again and left unanswered, the sheet declines before the request
  // would expire on its own.
  alert.askToAllow(tom, "Tom", false);
  main->advance(PairingAlert::kTimeout);
  ASSERT_EQ(tomHears->size(), 1u);
  // Denied shows that the alert's own answer reached Tom, since his request was still pending when
  // it was asked again.
  EXPECT_EQ((*tomHears)[0].kind, Outcome::Kind::Denied);
  EXPECT_EQ(alerts.showingSheets(), 0);
}

}  // namespace
}  // namespace kestrova
