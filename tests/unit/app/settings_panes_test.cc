// The settings window's panes as data: model fixtures and the lines they
// give, with every text compared byte for byte, the sidebar, the Devices
// confirmations, the code and its bar, and when the window jumps to the
// pending requests.
#include "app/settings_panes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fake_clock.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// Gives the label, the action and just those fields the action uses, so a button wired to the
// wrong id or row shows up as a text difference. An owner's approval reads "Allow as My Device:
// answer(r2, allow, owner)".
std::string describe(const Button& b) {
  std::string s = b.label;
  // There is no default branch, so a compiler that warns about unhandled enum values can point
  // here when an action is added. Without its own case an action would print as the bare label.
  switch (b.act) {
    case Act::SelectPane:
      s += " -> " + std::string(paneRawValue(b.pane));
      break;
    case Act::Answer:
      s += ": answer(" + b.id + (b.allow ? ", allow" : ", deny") + (b.asOwner ? ", owner)" : ")");
      break;
    case Act::DisconnectSession:
      // Sessions are named by their number in the list, whereas the device actions below use the
      // id string.
      s += ": disconnectSession(" + std::to_string(b.row) + ")";
      break;
    case Act::ConfirmDevice:
      s += ": confirm(" + b.id + ")";
      break;
    case Act::ForgetDevice:
      s += ": forgetDevice(" + b.id + ")";
      break;
    case Act::ResetLink:
      s += ": resetLink";
      break;
    case Act::NewCode:
      s += ": newCode";
      break;
    case Act::DownloadUpdate:
      s += ": downloadUpdate";
      break;
    case Act::CheckUpdates:
      s += ": checkUpdates";
      break;
    case Act::StopSharing:
      s += ": stopSharing";
      break;
    case Act::ResumeSharing:
      s += ": resumeSharing";
      break;
    case Act::Quit:
      s += ": quit";
      break;
    case Act::EnableAutorestart:
      s += ": enableAutorestart";
      break;
    case Act::Cancel:
      s += ": cancel";
      break;
  }
  // The style flags come last and are printed only when set, so an unexpected highlight fails a
  // comparison too.
  if (b.prominent) s += " (prominent)";
  if (b.destructive) s += " (destructive)";
  return s;
}

// A line's right-hand side is a variant holding one kind at a time. get_if gives null for the
// kinds it doesn't hold, so the checks fall through until one fits.
std::string describe(const Trailing& t) {
  if (auto* buttons = std::get_if<std::vector<Button>>(&t)) {
    std::string s;
    // The first button opens a bracket and each later one closes its predecessor's, so two buttons
    // read "[A] [B]" once the final bracket is added.
    for (const auto& b : *buttons) s += (s.empty() ? "[" : "] [") + describe(b);
    return s + "]";
  }
  if (auto* sw = std::get_if<Switch>(&t)) return sw->on ? "switch on" : "switch off";
  if (auto* text = std::get_if<std::string>(&t)) return "text " + *text;
  if (std::holds_alternative<Spinner>(t)) return "spinner";
  if (auto* copy = std::get_if<CopyButton>(&t)) {
    // Links that carry the owner's key are marked here, so the tests notice if a pane stops
    // treating one as the owner's.
    return "copy " + copy->text + (copy->ownerOnly ? " (owner only)" : "");
  }
  // A line with nothing on its right gives an empty text, and render then leaves out the separator
  // as well.
  return "";
}

// One string per shown thing, in order: group titles as "# title", lines as
// "<mark>title | detail | trailing" with the mark "(v) ", "( ) " or nothing.
Lines render(const std::vector<SettingsGroup>& groups) {
  // The parts of a group are put out in a fixed order, whatever the window does with them: title,
  // header, code, QR, lines, buttons below, footer. Parts that are unset leave no entry, so a
  // missing entry in an expected list also says that the part must be absent.
  Lines out;
  for (const auto& g : groups) {
    if (!g.title.empty()) out.push_back("# " + g.title);
    if (g.header) out.push_back("header: " + g.header->name + " / " + g.header->status);
    if (g.code) out.push_back("code: " + g.code->text);
    if (g.qr) {
      out.push_back("qr: " + g.qr->link + " / " + g.qr->title + " / " + g.qr->steps + " / " +
                    g.qr->hint);
    }
    for (const auto& l : g.lines) {
      // The mark has three states: unset means the line isn't a step at all, true is a step done,
      // false is one still open. The outer test has to come first because it guards the
      // dereference.
      std::string s = !l.mark ? "" : *l.mark ? "(v) " : "( ) ";
      s += l.title;
      if (l.detail) s += " | " + *l.detail;
      std::string trailing = describe(l.trailing);
      if (!trailing.empty()) s += " | " + trailing;
      out.push_back(s);
    }
    for (const auto& b : g.buttons) out.push_back("below: " + describe(b));
    if (!g.footer.empty()) out.push_back("footer: " + g.footer);
  }
  return out;
}

// The lines of a rendering that contain `part`, for cases that change one
// line of a long pane.
Lines matching(const Lines& all, const std::string& part) {
  // The search is for a plain substring and keeps the order of the pane. As the mark is part of
  // the text, looking for "( ) Keep" also proves that the step is shown as open. No hit gives an
  // empty list, which tests use to show that a line is absent.
  Lines out;
  for (const auto& s : all) {
    if (s.find(part) != std::string::npos) out.push_back(s);
  }
  return out;
}

using Fixture = std::function<void(SettingsModel&)>;

// A pane test goes one way: build the healthy model, let the fixture change some fields, build the
// pane from it and compare the rendered lines. The model is never refreshed, so what a pane shows
// comes from these fields and the facts passed along.
class SettingsPanesTest : public ::testing::Test {
 protected:
  // A computer where everything that can be granted is: what the Linux
  // model gives on a healthy Xorg desktop.
  SettingsModel& model() {
    // emplace destroys the previous model before building the new one, so a reference from an
    // earlier call is dead after the next call to model() or pane(). The sources are left empty
    // because the fields are set by hand.
    SettingsModel& m = fresh.emplace(SettingsModel::Sources{}, clock, "Studio");
    m.screenOK = true;
    m.accessOK = true;
    m.accessibilityBus = true;
    m.stayAwake = true;
    m.awakeHeld = true;
    m.loginItem = true;
    // This takes the power-cut step out of the count, so the healthy computer stands at 4 of 4
    // rather than 4 of 5.
    m.autorestartReadable = false;
    m.ownerLink = "https://relay.example/c/abc?k=owner-key";
    m.directLink = "http://192.168.1.20:9248/?k=owner-key";
    m.relayLink = "https://relay.example/c/abc";
    return m;
  }
  // The facts are, in order, whether there is a relay host, whether there is a push sender, and
  // the version text. By default there is a relay but nothing that can send notifications.
  Lines pane(Pane p, const Fixture& fixture, PaneFacts facts = {true, false, "1.4.0"}) {
    SettingsModel& fixed = model();
    // Runs after the defaults are in place, so a fixture names only what differs from the healthy
    // computer.
    fixture(fixed);
    // The same clock is used for the model and for building the pane, so nothing expires between
    // the two.
    return render(buildPane(p, fixed, clock.monoNow(), facts));
  }

  test::FakeClock clock;
  // Optional so that each call can replace the model in place; it is empty until the first one.
  std::optional<SettingsModel> fresh;
};

// The fixture for the healthy computer as it is.
void nothing(SettingsModel&) {}

// One renewal and one first-time request, since panes word the two differently. The second name
// contains markup characters, which have to come out unchanged: names are shown as plain text,
// neither escaped nor interpreted.
void twoRequests(SettingsModel& m) {
  m.requests = {{"r1", "Ann", true}, {"r2", "Tom & <b>Jerry</b>", false}};
}

// Each raw value must lead back to its own pane, because buttons and parsing share these names.
// Matching is exact: "letIn" is found, while "letin", "LetIn" and "general " with its trailing
// space fall back to General.
TEST_F(SettingsPanesTest, PanesAreNamedByTheirRawValuesAndAnythingElseIsGeneral) {
  for (Pane p : kAllPanes) EXPECT_EQ(parsePane(paneRawValue(p)), p) << paneRawValue(p);
  EXPECT_EQ(parsePane("letIn"), Pane::LetIn);
  for (const char* raw : {"", "letin", "LetIn", "settings", "general "}) {
    EXPECT_EQ(parsePane(raw), Pane::General) << raw;
  }
  std::vector<std::string> titles;
  for (Pane p : kAllPanes) titles.emplace_back(paneTitle(p));
  // Titles and tints are listed in the order of kAllPanes, so changing that order breaks these
  // lists and the badge lists of the next test together.
  EXPECT_EQ(titles, Lines({"General", "Sign-In Requests", "Computer Setup", "Connected Now",
                           "Devices", "Let Someone In", "Your Own Devices", "About & Updates"}));
  std::vector<Tint> tints;
  for (Pane p : kAllPanes) tints.push_back(paneIcon(p).tint);
  EXPECT_EQ(tints, std::vector<Tint>({Tint::Gray, Tint::Red, Tint::Green, Tint::Blue, Tint::Indigo,
                                      Tint::Orange, Tint::Teal, Tint::Gray}));
}

// The badge positions follow kAllPanes: the second is requests, the third open setup steps, the
// fourth sessions. The other panes show 0 in each case.
TEST_F(SettingsPanesTest, SidebarBadgesCountRequestsOpenStepsAndSessions) {
  struct Case {
    const char* name;
    Fixture fixture;
    std::vector<int> badges;
  };
  const Case cases[] = {
      {"all done, nothing going on", nothing, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"requests, two open steps, one session",
       [](SettingsModel& m) {
         // Two requests, two steps taken back out of four, and one session give the badges 2, 2
         // and 1.
         twoRequests(m);
         m.accessOK = false;
         m.loginItem = false;
         m.sessions = {{0, "Pixel", "Guest", false, {}}};
       },
       {0, 2, 2, 1, 0, 0, 0, 0}},
      {"power cut readable and off: five steps",
       [](SettingsModel& m) {
         // A readable setting adds a fifth step. The other four stay done and this one is off, so
         // the badge is 5 - 4 = 1.
         m.autorestartReadable = true;
         m.autorestart = false;
       },
       {0, 0, 1, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SettingsModel& fixed = model();
    c.fixture(fixed);
    std::vector<int> badges;
    std::vector<int> sections;
    std::vector<Pane> order;
    for (const auto& row : sidebarRows(fixed)) {
      badges.push_back(row.badge);
      sections.push_back(row.section);
      order.push_back(row.pane);
    }
    EXPECT_EQ(badges, c.badges) << c.name;
    // The section numbers split the rows into three blocks, of three, four and one, and they don't
    // depend on the model.
    EXPECT_EQ(sections, std::vector<int>({1, 1, 1, 2, 2, 2, 2, 3}));
    EXPECT_EQ(order, std::vector<Pane>(std::begin(kAllPanes), std::end(kAllPanes)));
  }
}

// The relay host decides first and the connection second. Without a host the status is "At home
// only" even if relayUp is set, which the last case checks.
TEST_F(SettingsPanesTest, HeaderClaimsReachFromAnywhereOnlyWithARelayHost) {
  struct Case {
    bool relayHost;
    bool relayUp;
    Tint dot;
    const char* status;
  };
  const Case cases[] = {
      {true, true, Tint::Green, "Reachable anywhere"},
      {true, false, Tint::Orange, "Connecting\u2026"},
      {false, false, Tint::Gray, "At home only"},
      {false, true, Tint::Gray, "At home only"},
  };
  for (const auto& c : cases) {
    // A fresh model for each case; the host is passed separately because the model has no field
    // for it in this fixture.
    SettingsModel& fixed = model();
    fixed.relayUp = c.relayUp;
    SidebarHeader h = sidebarHeader(fixed, c.relayHost);
    EXPECT_EQ(h.name, "Studio");
    EXPECT_EQ(h.dot, c.dot) << c.status;
    EXPECT_EQ(h.status, c.status);
  }
}

TEST_F(SettingsPanesTest, GeneralSharingOnAndReady) {
  // With relayUp set and all steps done this is the quietest form of the pane. The request group
  // is left out altogether, and the sign-in line makes no promise about a phone because the
  // default facts have no push sender.
  EXPECT_EQ(pane(Pane::General, [](SettingsModel& m) { m.relayUp = true; }),
            Lines({
                "# Sharing",
                "Sharing is on | [Stop Sharing: stopSharing]",
                "footer: Stop Sharing cuts everyone off at once and keeps them out until you "
                "resume. It\u2019s also in the menu of Kestrova\u2019s tray icon.",
                "# Status",
                "header: Studio / Reachable at home and away",
                "This computer is ready | You can reach it from anywhere. | [Computer Setup -> "
                "setup]",
                "Nobody is connected | [Show -> connected]",
                "Sign-in requests | Requests show here and on your own devices where Kestrova is "
                "open.",
                "# Get started",
                "1. Put Kestrova on your iPhone | Scan the QR code under Your Own Devices with the "
                "Kestrova app. | [Show Code -> yours]",
                "2. Let other devices in | They open the link and type the 6-digit code; you allow "
                "them from your phone. | [Show -> letIn]",
                "3. Copy, paste, and send files | Copy on one side and paste on the other. To send "
                "a file from the computer, select it in the file manager and press Ctrl+C.",
                "footer: Kestrova lives in the tray and opens when you log in. Closing this window "
                "keeps it running.",
            }));
}

// Pausing swaps the sharing line, its button and its footer, but the status, the waiting requests
// and the sessions are shown as before.
TEST_F(SettingsPanesTest, GeneralPausedWithRequestsAndSessionsLeavesTheRestAlone) {
  Lines general = pane(Pane::General, [](SettingsModel& m) {
    m.paused = true;
    twoRequests(m);
    m.sessions = {{0, "Pixel", "Guest", false, {}}, {1, "iPad", "Owner", false, {}}};
    // One of four steps is taken back, which turns the "ready" line into "Setup: 3 of 4 done" and
    // changes its detail.
    m.stayAwake = false;
  });
  // The comparison stops after ten entries, at the session count. The iterator arithmetic needs
  // the pane to have at least that many.
  Lines head(general.begin(), general.begin() + 10);
  EXPECT_EQ(head, Lines({
                      "# Sharing",
                      "Sharing is stopped | [Resume Sharing: resumeSharing]",
                      "footer: Nobody can see or control this computer. Guests wait outside; your "
                      "own devices can resume it from their screen.",
                      "# Waiting for your answer",
                      "\u201c"
                      "Ann\u201d wants to keep using this computer | [Review -> requests]",
                      "\u201cTom & <b>Jerry</b>\u201d wants to use this computer | [Review -> "
                      "requests]",
                      "# Status",
                      "header: Studio / Away from home: connecting\u2026",
                      "Setup: 3 of 4 done | Finish setup so you can always reach it. | [Computer "
                      "Setup -> setup]",
                      "2 connected now | [Show -> connected]",
                  }));
}

// A claim needs its fact. Without a relay host both the header and the ready line drop the words
// about reaching it from anywhere, and without a push sender phoneNotified is ignored even when it
// is true.
TEST_F(SettingsPanesTest, GeneralWithoutARelayHostOrPushSenderClaimsNeither) {
  struct Case {
    PaneFacts facts;
    bool phoneNotified;
    Lines expected;
  };
  // The three cases are no relay and no sender, a sender but no phone to notify, and both. The
  // last two differ in the sign-in line alone.
  const Case cases[] = {
      {{false, false, ""},
       true,
       {"header: Studio / Reachable at home only",
        "This computer is ready | [Computer Setup -> setup]",
        "Sign-in requests | Requests show here and on your own devices where Kestrova is open."}},
      {{true, true, ""},
       false,
       {"header: Studio / Away from home: connecting\u2026",
        "This computer is ready | You can reach it from anywhere. | [Computer Setup -> setup]",
        "Sign-in requests | Turn on notifications in Kestrova on your iPhone to approve from "
        "anywhere."}},
      {{true, true, ""},
       true,
       {"header: Studio / Away from home: connecting\u2026",
        "This computer is ready | You can reach it from anywhere. | [Computer Setup -> setup]",
        "Sign-in requests | They go to your phone as a notification. Allow or don\u2019t from "
        "there."}},
  };
  for (const auto& c : cases) {
    Lines general = pane(
        Pane::General, [&](SettingsModel& m) { m.phoneNotified = c.phoneNotified; }, c.facts);
    Lines got = matching(general, "header");
    // The entries are gathered in the order of the expected lists, header first and then one line
    // for each prefix. A prefix that matched twice would add an entry and fail the case.
    for (const char* p : {"This computer", "Sign-in"}) {
      for (const auto& s : matching(general, p)) got.push_back(s);
    }
    EXPECT_EQ(got, c.expected);
  }
}

// The buttons depend on the kind of request. A first-time device can be allowed as a guest or as
// the owner's own device; a renewal offers just Allow and Don't Allow, so renewing can't raise a
// guest to an owner from this pane.
TEST_F(SettingsPanesTest, SignInRequests) {
  const std::string expire =
      "Requests expire after two minutes. Allow as My Device lets that device see the code and "
      "approve others.";
  const Lines pending = {
      "# Waiting for your answer",
      "\u201c"
      "Ann\u201d wants to keep using this computer today | Its daily check-in is due. | "
      "[Don\u2019t Allow: answer(r1, deny)] [Allow: answer(r1, allow)]",
      "\u201cTom & <b>Jerry</b>\u201d wants to use this computer | It will see the screen and be "
      "able to click and type. | [Don\u2019t Allow: answer(r2, deny)] [Allow as My Device: "
      "answer(r2, allow, owner)] [Allow: answer(r2, allow)]",
  };
  // Takes the lines by value, so the shared list of pending requests stays as it is for the other
  // cases.
  auto with = [](Lines lines, std::string footer) {
    lines.push_back("footer: " + footer);
    return lines;
  };
  struct Case {
    const char* name;
    bool requests;
    bool pushSender;
    bool phoneNotified;
    Lines expected;
  };
  // The footer has two parts when requests wait: the sentence about the phone needs both a push
  // sender and a notified phone, and the expiry text follows in any case. With no requests the
  // same two flags choose one of three different texts.
  const Case cases[] = {
      {"pending, no push sender", true, false, true, with(pending, expire)},
      {"pending, phone notified", true, true, true,
       with(pending, "Your phone was notified too. " + expire)},
      {"pending, phone not notified", true, true, false, with(pending, expire)},
      {"none, no push sender",
       false,
       false,
       true,
       {"No requests waiting",
        "footer: Requests show here and on your own devices where Kestrova is open."}},
      {"none, phone notified",
       false,
       true,
       true,
       {"No requests waiting",
        "footer: When someone types the code, your phone gets a notification with Allow and "
        "Don\u2019t Allow, so you can answer from anywhere. Requests also show here."}},
      {"none, phone not notified",
       false,
       true,
       false,
       {"No requests waiting",
        "footer: Turn on notifications in Kestrova on your iPhone to answer requests from "
        "anywhere. Until then they show here."}},
  };
  for (const auto& c : cases) {
    Lines got = pane(Pane::Requests,
                     [&](SettingsModel& m) {
                       if (c.requests) twoRequests(m);
                       // Set for each case, also where no sender exists, to show that the flag
                       // alone changes nothing.
                       m.phoneNotified = c.phoneNotified;
                     },
                     {true, c.pushSender, ""});
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// The power-cut line has neither a mark nor a button here, because the setting can't be read and
// so is no step. The login line shows "On" as text, not as a switch, and so offers nothing to
// flip.
TEST_F(SettingsPanesTest, ComputerSetupWithEverythingGranted) {
  EXPECT_EQ(pane(Pane::Setup, nothing),
            Lines({
                "# Permissions",
                "(v) Screen Recording | Lets your devices see the screen.",
                "(v) Accessibility | Lets your devices click and type.",
                "footer: Kestrova checks these when it starts. They come from the X server; Xorg "
                "and Xvfb have them.",
                "# Stay reachable",
                "(v) Keep this computer awake | It won\u2019t sleep while Kestrova is open. The "
                "display can turn off; it wakes when you connect. | switch on",
                "(v) Open when you log in | Kestrova starts by itself, so it\u2019s there after a "
                "restart. | text On",
                "Start again after a power cut | Set this in the computer\u2019s firmware setup, "
                "often called \u201cRestore on AC power loss\u201d. Kestrova can\u2019t read it "
                "from Linux.",
                "# Good to know",
                "Lock screen | Kestrova keeps running while the computer is locked, and you can "
                "unlock it from your phone by typing its password. On a computer kept somewhere "
                "private, set the screen lock in your desktop\u2019s settings to a long delay or "
                "off.",
                "After a restart | Kestrova opens again once you\u2019re logged in.",
            }));
}

// Each case changes the healthy computer in one respect and compares just the matching lines.
// Where the part searched for starts with a mark, the case also proves that the step changed state
// or kept it.
TEST_F(SettingsPanesTest, ComputerSetupSaysWhatIsMissingAndWhy) {
  struct Case {
    const char* part;  // the lines compared: those containing it
    Fixture fixture;
    Lines expected;
  };
  // Some cases keep the mark and change the words: without the accessibility bus input still
  // counts as granted, and the line adds that the keyboard won't open by itself. A problem text
  // goes after the colon, and the pane adds the full stop, so the model's texts come without one.
  const Case cases[] = {
      {"( ) Accessibility",
       [](SettingsModel& m) { m.accessOK = false; },
       {"( ) Accessibility | This display has no XTEST extension, so devices can see the screen "
        "but can\u2019t click or type."}},
      {"( ) Screen",
       [](SettingsModel& m) {
         m.screenOK = false;
         m.screenProblem = "the X server has no DAMAGE extension";
       },
       {"( ) Screen Recording | This display can\u2019t be captured: the X server has no DAMAGE "
        "extension."}},
      {"(v) Accessibility",
       [](SettingsModel& m) { m.accessibilityBus = false; },
       {"(v) Accessibility | Lets your devices click and type. The keyboard can\u2019t open by "
        "itself for text fields until the accessibility bus (AT-SPI) runs."}},
      {"( ) Keep",
       [](SettingsModel& m) {
         // The wish and its result are shown apart: the switch stays on because the user asked for
         // it, while the mark is open because nothing holds the computer awake. The next case
         // turns the wish off and loses both.
         m.awakeHeld = false;
         m.awakeProblem = "logind refused the inhibitor";
       },
       {"( ) Keep this computer awake | On, but this computer can\u2019t be kept awake: logind "
        "refused the inhibitor. | switch on"}},
      {"( ) Keep",
       [](SettingsModel& m) { m.stayAwake = false; },
       {"( ) Keep this computer awake | Off: you can\u2019t reach this computer once it sleeps. | "
        "switch off"}},
      {"( ) Open",
       [](SettingsModel& m) {
         // A missing login item drops the "On" text too, leaving a line with the reason and
         // nothing on its right.
         m.loginItem = false;
         m.loginItemProblem = "the autostart folder is read-only";
       },
       {"( ) Open when you log in | Kestrova won\u2019t start by itself at login: the autostart "
        "folder is read-only."}},
      {"footer: On",
       [](SettingsModel& m) { m.laptop = true; },
       {"footer: On a laptop, leave the lid open and the charger plugged in."}},
      {"After",
       [](SettingsModel& m) { m.fileVault = true; },
       {"After a restart | Disk encryption is on, so after a full restart the computer waits for "
        "its password at the computer itself before anything can connect."}},
  };
  for (const auto& c : cases) {
    Lines all = pane(Pane::Setup, c.fixture);
    EXPECT_EQ(matching(all, c.part), c.expected) << c.part;
  }
  // The opposite of the laptop case: on a healthy computer that isn't a laptop the footer must not
  // appear.
  EXPECT_TRUE(matching(pane(Pane::Setup, nothing), "footer: On").empty());
  // The note stands before the first titled group and has no title of its own, so it is the very
  // first entry of the pane.
  Lines noted = pane(Pane::Setup, [](SettingsModel& m) { m.note = "Restart Kestrova to finish."; });
  EXPECT_EQ(Lines(noted.begin(), noted.begin() + 2),
            Lines({"Restart Kestrova to finish.", "# Permissions"}));
}

// Here the setting can be read, so the line becomes a step with a mark, and its right-hand side
// follows the state: text when on, a button when known to be off, nothing when the state is
// unknown.
TEST_F(SettingsPanesTest, PowerCutRowWhereThePlatformCanReadIt) {
  struct Case {
    std::optional<bool> autorestart;
    bool settingPower;
    bool fileVault;
    const char* expected;
  };
  // While a change is under way the spinner takes the place of the button, so the change can't be
  // started twice from this line. Disk encryption alters the text but not the mark: the step
  // counts as done although a password is still needed.
  const Case cases[] = {
      {true, false, false,
       "(v) Start again after a power cut | On. If the power goes out, the computer starts again "
       "by itself. | text On"},
      {true, false, true,
       "(v) Start again after a power cut | On. FileVault still needs your password typed at the "
       "computer before Kestrova can start. | text On"},
      {false, false, false,
       "( ) Start again after a power cut | If the power goes out, the computer starts again by "
       "itself. macOS asks for your computer password. | [Turn On\u2026: enableAutorestart]"},
      {std::nullopt, false, false,
       "( ) Start again after a power cut | If the power goes out, the computer starts again by "
       "itself. macOS asks for your computer password."},
      {false, true, false,
       "( ) Start again after a power cut | If the power goes out, the computer starts again by "
       "itself. macOS asks for your computer password. | spinner"},
  };
  for (const auto& c : cases) {
    Lines all = pane(Pane::Setup, [&](SettingsModel& m) {
      m.autorestartReadable = true;
      m.autorestart = c.autorestart;
      m.settingPower = c.settingPower;
      m.fileVault = c.fileVault;
    });
    // Compared with a list of one, so a second power-cut line would fail as well.
    EXPECT_EQ(matching(all, "Start again"), Lines({c.expected}));
  }
}

// The button below the list follows the paused state, and the footer is the same whether anybody
// is connected or not.
TEST_F(SettingsPanesTest, ConnectedNow) {
  const std::string footer =
      "footer: Disconnect removes that device\u2019s access, so it needs a new code to come back. "
      "Devices on your own link share one key: you can give that link a new key instead.";
  EXPECT_EQ(pane(Pane::Connected, nothing),
            Lines({"Nobody is connected", "below: Stop Sharing: stopSharing", footer}));
  EXPECT_EQ(pane(Pane::Connected,
                 [](SettingsModel& m) {
                   m.paused = true;
                   // Session rows are still listed while sharing is paused. The first number of
                   // each row is what its button passes on, giving disconnectSession(0) and
                   // disconnectSession(1).
                   m.sessions = {
                       {0, "Pixel", "Guest \u00b7 at home \u00b7 just now", false, {}},
                       {1, "iPad", "Owner \u00b7 away, via relay \u00b7 5 min", true, {}}};
                 }),
            Lines({"Pixel | Guest \u00b7 at home \u00b7 just now | [Disconnect: "
                   "disconnectSession(0)]",
                   "iPad | Owner \u00b7 away, via relay \u00b7 5 min | [Disconnect: "
                   "disconnectSession(1)]",
                   "below: Resume Sharing: resumeSharing", footer}));
}

// The button on a row changes nothing yet; it asks for a confirmation by device id. What the
// confirmation then does depends on whether the row is the shared link or a single device.
TEST_F(SettingsPanesTest, DevicesAndTheirConfirmations) {
  SettingsModel::DeviceRow link{"d1",         "Your own devices (shared link)",
                                true,         true,
                                true,         false,
                                true,         "Check-in in 20 h",
                                "Jan 5, 2026"};
  // The one flag set here is the one for notifications. It becomes visible as "notifications on"
  // when there is a push sender and is left out otherwise.
  SettingsModel::DeviceRow guest{"d2",  "Tom & <b>Jerry</b>", false,        false, false, true,
                                 false, "Check-in due",       "Jan 6, 2026"};
  const std::string footer =
      "footer: Every device checks in once a day: yours with Face ID, others by asking you. "
      "Disconnect one and it needs a new code to get back in.";
  // The owner's row must read the same in both rounds, since it has no notifications to mention.
  for (bool push : {false, true}) {
    Lines got = pane(Pane::Devices,
                     [&](SettingsModel& m) {
                       m.devices = {link, guest};
                     },
                     {true, push, ""});
    EXPECT_EQ(got,
              Lines({"Your own devices (shared link) | Owner \u00b7 connected now \u00b7 Face ID"
                     " \u00b7 Check-in in 20 h \u00b7 added Jan 5, 2026 | "
                     "[New Link\u2026: confirm(d1)]",
                     std::string("Tom & <b>Jerry</b> | Guest \u00b7 ") +
                         (push ? "notifications on \u00b7 " : "") +
                         "Check-in due \u00b7 added Jan 6, 2026 | [Disconnect\u2026: confirm(d2)]",
                     footer}))
        << "push sender " << push;
  }

  // The shared link can't be forgotten like a device: confirming gives it a new key, and the
  // action carries no id because there is one such link. Confirming for the guest carries "d2".
  Confirmation reset = deviceConfirmation(link);
  EXPECT_EQ(reset.title, "Give your own link a new key?");
  EXPECT_EQ(reset.message,
            "Everything on the old link is cut off. Your own devices scan the new QR code once.");
  EXPECT_EQ(describe(reset.cancel), "Cancel: cancel");
  EXPECT_EQ(describe(reset.confirm), "Make a New Link: resetLink (destructive)");

  Confirmation forget = deviceConfirmation(guest);
  EXPECT_EQ(forget.title, "Disconnect \u201cTom & <b>Jerry</b>\u201d?");
  EXPECT_EQ(forget.message, "It\u2019s cut off now and needs a new code to get back in.");
  EXPECT_EQ(describe(forget.cancel), "Cancel: cancel");
  EXPECT_EQ(describe(forget.confirm), "Disconnect: forgetDevice(d2) (destructive)");
}

// A code of six digits is split in the middle, "123456" to "123 456". Any other length tried here,
// 5, 7 or none, is shown as it is, so a half-filled model doesn't get an odd gap.
TEST_F(SettingsPanesTest, LetSomeoneIn) {
  struct Case {
    const char* code;
    const char* shown;
    bool pushSender;
    const char* promise;
  };
  const Case cases[] = {
      {"123456", "123 456", false,
       "You allow them here or on your own devices where Kestrova is open."},
      {"12345", "12345", true, "You get a notification on your phone to allow them."},
      {"1234567", "1234567", false,
       "You allow them here or on your own devices where Kestrova is open."},
      {"", "", false, "You allow them here or on your own devices where Kestrova is open."},
  };
  for (const auto& c : cases) {
    Lines got =
        pane(Pane::LetIn, [&](SettingsModel& m) { m.code = c.code; }, {true, c.pushSender, ""});
    // The link offered here is relayLink, the one without the key. Showing ownerLink by mistake
    // would hand the owner's access to a guest, and this comparison would catch it through the
    // missing "?k=".
    EXPECT_EQ(got, Lines({"code: " + std::string(c.shown), "below: New Code: newCode",
                          "footer: They open the link on their device and type this code. " +
                              std::string(c.promise) +
                              " The code changes every 10 seconds and works once.",
                          "# Where they open Kestrova",
                          "https://relay.example/c/abc | copy https://relay.example/c/abc"}))
        << c.code;
  }
  EXPECT_EQ(copyButtonLabel(false), "Copy");
  EXPECT_EQ(copyButtonLabel(true), "Copied");
}

// The bar is the time left divided by the ten seconds a code lives, kept between 0 and 1.
TEST_F(SettingsPanesTest, CodeBarIsEmptyOnceExpiredAndNeverMoreThanFull) {
  struct Case {
    std::chrono::milliseconds left;
    double fraction;
  };
  // 2500 ms of 10 s is 0.25. An expiry 3 s in the past stays at 0 and one 15 s ahead stays at 1,
  // so the bar can't be drawn outside its frame.
  const Case cases[] = {{-3s, 0.0}, {0s, 0.0}, {2500ms, 0.25}, {10s, 1.0}, {15s, 1.0}};
  for (const auto& c : cases) {
    MonoTime now = clock.monoNow();
    EXPECT_DOUBLE_EQ(codeBarFraction(now + c.left, now), c.fraction) << c.left.count();
    SettingsModel& fixed = model();
    fixed.codeExpires = now + c.left;
    // The same value is checked through the pane, with the same moment passed in, so the pane must
    // hand over codeExpires and now unchanged. The code is expected in the first group.
    auto groups = buildPane(Pane::LetIn, fixed, now, {});
    EXPECT_DOUBLE_EQ(groups.at(0).code->fraction, c.fraction);
  }
}

// Without a relay host the "Works anywhere" line goes away and the third step loses its last
// sentence. Both link lines and the QR code carry the key, so the copy buttons are marked as the
// owner's.
TEST_F(SettingsPanesTest, YourOwnDevicesWithAndWithoutARelayHost) {
  const std::string hint =
      "No app? Scan it with the iPhone camera, then in Safari tap Share \u2192 Add to Home Screen.";
  const std::string footer =
      "footer: This code carries your key, so keep it to yourself. Anyone else gets in with the "
      "6-digit code instead.";
  EXPECT_EQ(pane(Pane::Yours, nothing),
            Lines({"# Your link",
                   "qr: https://relay.example/c/abc?k=owner-key / Add this computer to your iPhone "
                   "/ 1. Open the Kestrova app on your iPhone.\n2. Tap Scan the QR code and point "
                   "it here.\n3. Tap your computer. It works from anywhere. / " +
                       hint,
                   footer,
                   "Works anywhere | https://relay.example/c/abc?k=owner-key | copy "
                   "https://relay.example/c/abc?k=owner-key (owner only)",
                   "At home, faster | http://192.168.1.20:9248/?k=owner-key | copy "
                   "http://192.168.1.20:9248/?k=owner-key (owner only)"}));
  EXPECT_EQ(pane(Pane::Yours,
                 [](SettingsModel& m) {
                   // What the model gives when there is no relay: the owner's link is the direct
                   // one, and the guests' link is the same address without the key. Listing both
                   // links would show one address twice.
                   m.ownerLink = m.directLink;
                   m.relayLink = "http://192.168.1.20:9248/";
                 },
                 {false, false, ""}),
            Lines({"# Your link",
                   "qr: http://192.168.1.20:9248/?k=owner-key / Add this computer to your iPhone "
                   "/ 1. Open the Kestrova app on your iPhone.\n2. Tap Scan the QR code and point "
                   "it here.\n3. Tap your computer. / " +
                       hint,
                   footer,
                   "At home, faster | http://192.168.1.20:9248/?k=owner-key | copy "
                   "http://192.168.1.20:9248/?k=owner-key (owner only)"}));
}

// The running version comes from the facts and the offered one from the model. When one is on
// offer, the detail and the button are both replaced, and Download Update becomes the one
// prominent button; the tray line doesn't change.
TEST_F(SettingsPanesTest, AboutWithAndWithoutAnUpdate) {
  const std::string tray =
      "Tray | Kestrova keeps running in the tray when this window is closed. | [Quit Kestrova: "
      "quit]";
  EXPECT_EQ(
      pane(Pane::About, nothing),
      Lines({"Kestrova 1.4.0 | Checks for updates once a day. | [Check Now: checkUpdates]", tray}));
  EXPECT_EQ(pane(Pane::About, [](SettingsModel& m) { m.update = "1.5.0"; }),
            Lines({"Kestrova 1.4.0 | Version 1.5.0 is available. | [Download Update: "
                   "downloadUpdate (prominent)]",
                   tray}));
}

// The flag is about a line's place in its own group, not in the pane, so a pane with three groups
// has three last lines. Two pending requests are added so that the request groups have more than
// one line to check.
TEST_F(SettingsPanesTest, OnlyTheLastLineOfEachGroupHasNoSeparator) {
  SettingsModel& fixed = model();
  twoRequests(fixed);
  for (Pane p : kAllPanes) {
    for (const auto& g : buildPane(p, fixed, clock.monoNow(), {true, false, ""})) {
      // Groups that hold only a code, a QR code or buttons have no lines and pass through without
      // a check.
      for (std::size_t i = 0; i < g.lines.size(); ++i) {
        EXPECT_EQ(g.lines[i].last, i + 1 == g.lines.size()) << paneRawValue(p) << " " << i;
      }
    }
  }
}

TEST(RequestsWatch, SwitchesWhenTheCountGrowsNeverWhenItShrinks) {
  // Starting from the count at opening keeps requests that were already waiting from moving the
  // window at once.
  RequestsWatch watch(1);  // the window opened with one request pending
  struct Step {
    std::size_t pending;
    bool switches;
  };
  // The comparison is with the previous count, not the highest so far: after falling to 0, a rise
  // to 1 switches again although 2 had been reached before. A jump by two, from 1 to 3, switches
  // once.
  const Step steps[] = {{1, false}, {2, true}, {2, false}, {1, false},
                        {0, false}, {1, true}, {3, true},  {2, false}};
  // grew() also remembers the count it is given, so the steps depend on their order and each
  // change should be reported to it once.
  for (const auto& s : steps) EXPECT_EQ(watch.grew(s.pending), s.switches) << s.pending;
}

}  // namespace
}  // namespace kestrova
