/*
 * Turns the settings model and a few build facts into the texts, marks and buttons of the settings
 * panes. `buildPane` picks one builder per pane, takes the groups it returns and then flags the
 * last line of each box. The builders only read the model and keep nothing between calls, so a
 * changed model shows once the pane is built again. Buttons are plain data: an `Act` plus the
 * fields that act needs, filled in by the small helpers at the top. Removing a device takes two
 * steps, a button from `devices` and then the alert from `deviceConfirmation`. Names, titles and
 * icons come from one table indexed by the `Pane` value.
 */
#include "app/settings_panes.h"

#include <algorithm>
#include <chrono>
#include <iterator>

#include "access/pairing.h"

namespace kestrova {
namespace {

// One row of the table behind `paneRawValue`, `parsePane`, `paneTitle` and `paneIcon`. The views
// must point at text that lives as long as the program, as the literals below do, because those
// functions hand them out without copying.
struct PaneInfo {
  Pane pane;
  // Matched exactly by `parsePane`, case included, so it must differ from row to row.
  std::string_view raw;
  std::string_view title;
  PaneIcon icon;
};

// The theme names are freedesktop ones; "view-barcode-qr" is common to the
// big themes though not in the naming list, and the letter stands in elsewhere.
constexpr PaneInfo kPanes[] = {
    {Pane::General, "general", "General", {"preferences-system", Tint::Gray}},
    {Pane::Requests,
     "requests",
     "Sign-In Requests",
     {"preferences-desktop-notification", Tint::Red}},
    {Pane::Setup, "setup", "Computer Setup", {"emblem-default", Tint::Green}},
    {Pane::Connected, "connected", "Connected Now", {"network-wireless", Tint::Blue}},
    {Pane::Devices, "devices", "Devices", {"phone", Tint::Indigo}},
    {Pane::LetIn, "letIn", "Let Someone In", {"dialog-password", Tint::Orange}},
    {Pane::Yours, "yours", "Your Own Devices", {"view-barcode-qr", Tint::Teal}},
    {Pane::About, "about", "About & Updates", {"help-about", Tint::Gray}},
};

// Checks that row i of both tables holds the pane whose enum value is i. If Setup and Connected
// swapped places in `kPanes`, row 2 would hold Connected, whose value is 3, and the result would
// be false.
constexpr bool inPaneOrder() {
  for (int i = 0; i < static_cast<int>(std::size(kPanes)); ++i) {
    if (kPanes[i].pane != static_cast<Pane>(i) || kAllPanes[i] != static_cast<Pane>(i))
      return false;
  }
  // The loop runs over `kPanes` only, so an extra entry at the end of `kAllPanes` is caught here.
  return std::size(kPanes) == std::size(kAllPanes);
}
// Makes a misplaced row a build error instead of a pane with another pane's title and icon.
static_assert(inPaneOrder(), "panes are looked up by their place in the sidebar");

// Indexes with no bounds check, so a new `Pane` value needs its row in `kPanes` before it is
// passed here.
const PaneInfo& info(Pane pane) { return kPanes[static_cast<int>(pane)]; }

// Shared by `general` and `requests` for the case where nothing can notify a phone.
const std::string kAnyoneOpen =
    "Requests show here and on your own devices where Kestrova is open.";

// The base of the other button helpers. Fields other than the label and the act keep their
// defaults, so an act that needs an id, a row or a pane gets it from the caller afterwards.
Button call(std::string label, Act act) {
  Button b;
  b.label = std::move(label);
  b.act = act;
  return b;
}

Button show(std::string label, Pane pane) {
  Button b = call(std::move(label), Act::SelectPane);
  b.pane = pane;
  return b;
}

// `id` is the request's id, not a device's. `asOwner` is passed as true only together with
// `allow`, by Allow as My Device.
Button answer(std::string label, const std::string& id, bool allow, bool asOwner) {
  Button b = call(std::move(label), Act::Answer);
  b.id = id;
  b.allow = allow;
  b.asOwner = asOwner;
  return b;
}

// An empty `mark` draws nothing, while false draws an empty circle, so lines that are not a check
// leave it out rather than pass false. The default `trailing` holds `std::monostate`, which means
// nothing at the right.
Line line(std::string title, std::optional<std::string> detail, Trailing trailing = {},
          std::optional<bool> mark = std::nullopt) {
  Line l;
  l.title = std::move(title);
  l.detail = std::move(detail);
  l.mark = mark;
  l.trailing = std::move(trailing);
  return l;
}

// `Trailing` has no alternative for a single `Button`, so a lone one travels as a vector of one.
std::vector<Button> one(Button b) { return {std::move(b)}; }

// Adds curly quotes and escapes nothing: the name stays as it came, which relies on the view
// showing it as plain text.
std::string quoted(const std::string& name) { return "\u201c" + name + "\u201d"; }

// Used by both `general` and `connected`, so the two panes offer the same action for the same
// `paused` state.
Button sharingButton(const SettingsModel& model) {
  return model.paused ? call("Resume Sharing", Act::ResumeSharing)
                      : call("Stop Sharing", Act::StopSharing);
}

std::vector<SettingsGroup> general(const SettingsModel& model, const PaneFacts& facts) {
  std::vector<SettingsGroup> groups;

  SettingsGroup sharing;
  sharing.title = "Sharing";
  sharing.lines.push_back(line(model.paused ? "Sharing is stopped" : "Sharing is on", std::nullopt,
                               one(sharingButton(model))));
  sharing.footer =
      model.paused
          ? "Nobody can see or control this computer. Guests wait outside; your own devices can "
            "resume it from their screen."
          : "Stop Sharing cuts everyone off at once and keeps them out until you resume. It\u2019s "
            "also in the menu of Kestrova\u2019s tray icon.";
  groups.push_back(std::move(sharing));

  // The group is left out when nothing waits. Its lines only lead to the Requests pane; the answer
  // buttons exist there alone.
  if (!model.requests.empty()) {
    SettingsGroup waiting;
    waiting.title = "Waiting for your answer";
    for (const auto& r : model.requests) {
      waiting.lines.push_back(line(quoted(r.name) + (r.renew ? " wants to keep using this computer"
                                                             : " wants to use this computer"),
                                   std::nullopt, one(show("Review", Pane::Requests))));
    }
    groups.push_back(std::move(waiting));
  }

  SettingsGroup status;
  status.title = "Status";
  // The relay host is tested first, so `relayUp` counts only when a host is configured.
  // `sidebarHeader` decides in the same order, which keeps the two texts in agreement.
  status.header = StatusHeader{model.macName, !facts.relayHost ? "Reachable at home only"
                                              : model.relayUp  ? "Reachable at home and away"
                                                              : "Away from home: connecting\u2026"};
  // Uses >= so that a done count above the total still reads as ready. With 3 of 4 done the line
  // says "Setup: 3 of 4 done".
  bool ready = model.setupDone() >= model.setupTotal();
  // Stays empty when setup is finished but there is no relay host, since reach from anywhere may
  // not be promised then.
  std::optional<std::string> readyDetail;
  if (!ready) {
    readyDetail = "Finish setup so you can always reach it.";
  } else if (facts.relayHost) {
    readyDetail = "You can reach it from anywhere.";
  }
  status.lines.push_back(line(ready ? "This computer is ready"
                                    : "Setup: " + std::to_string(model.setupDone()) + " of " +
                                          std::to_string(model.setupTotal()) + " done",
                              readyDetail, one(show("Computer Setup", Pane::Setup))));
  status.lines.push_back(line(model.sessions.empty()
                                  ? "Nobody is connected"
                                  : std::to_string(model.sessions.size()) + " connected now",
                              std::nullopt, one(show("Show", Pane::Connected))));
  // Three cases: no push sender gives the shared text, a sender with a notified phone says so, and
  // a sender without one asks the user to turn notifications on.
  std::string requestsDetail = kAnyoneOpen;
  if (facts.pushSender) {
    requestsDetail =
        model.phoneNotified
            ? "They go to your phone as a notification. Allow or don\u2019t from there."
            : "Turn on notifications in Kestrova on your iPhone to approve from anywhere.";
  }
  status.lines.push_back(line("Sign-in requests", requestsDetail));
  groups.push_back(std::move(status));

  SettingsGroup started;
  started.title = "Get started";
  started.lines.push_back(line("1. Put Kestrova on your iPhone",
                               "Scan the QR code under Your Own Devices with the Kestrova app.",
                               one(show("Show Code", Pane::Yours))));
  started.lines.push_back(
      line("2. Let other devices in",
           "They open the link and type the 6-digit code; you allow them from your phone.",
           one(show("Show", Pane::LetIn))));
  started.lines.push_back(line("3. Copy, paste, and send files",
                               "Copy on one side and paste on the other. To send a file from the "
                               "computer, select it in the file manager and press Ctrl+C."));
  started.footer =
      "Kestrova lives in the tray and opens when you log in. Closing this window keeps it running.";
  groups.push_back(std::move(started));
  return groups;
}

std::vector<SettingsGroup> requests(const SettingsModel& model, const PaneFacts& facts) {
  // Both are needed: `phoneNotified` alone must not lead to a claim that the phone was told when
  // this build has no push sender.
  bool notified = facts.pushSender && model.phoneNotified;
  SettingsGroup group;
  if (model.requests.empty()) {
    group.lines.push_back(line("No requests waiting", std::nullopt));
    if (!facts.pushSender) {
      group.footer = kAnyoneOpen;
    } else if (notified) {
      group.footer =
          "When someone types the code, your phone gets a notification with Allow and Don\u2019t "
          "Allow, so you can answer from anywhere. Requests also show here.";
    } else {
      group.footer =
          "Turn on notifications in Kestrova on your iPhone to answer requests from anywhere. "
          "Until then they show here.";
    }
    // With no requests the group is the single line and its footer, without the title used for
    // waiting ones.
    return {group};
  }
  group.title = "Waiting for your answer";
  for (const auto& r : model.requests) {
    // A renewal offers two buttons and a new request three: Allow as My Device is missing here,
    // and the Allow of a renewal passes `asOwner` as false.
    if (r.renew) {
      group.lines.push_back(line(quoted(r.name) + " wants to keep using this computer today",
                                 "Its daily check-in is due.",
                                 std::vector<Button>{answer("Don\u2019t Allow", r.id, false, false),
                                                     answer("Allow", r.id, true, false)}));
    } else {
      group.lines.push_back(line(quoted(r.name) + " wants to use this computer",
                                 "It will see the screen and be able to click and type.",
                                 std::vector<Button>{answer("Don\u2019t Allow", r.id, false, false),
                                                     answer("Allow as My Device", r.id, true, true),
                                                     answer("Allow", r.id, true, false)}));
    }
  }
  // Wrapped in `std::string` because C++ cannot join two character pointers with +.
  group.footer = std::string(notified ? "Your phone was notified too. " : "") +
                 "Requests expire after two minutes. Allow as My Device lets that device see the "
                 "code and approve others.";
  return {group};
}

// The setting has three states besides unreadable: on, off, and readable but unknown
// (`autorestart` empty). Unknown takes the text and empty mark of off, but gets no button.
Line powerCutLine(const SettingsModel& model) {
  const std::string title = "Start again after a power cut";
  // Returns early with neither mark nor button, as nothing is known about the setting and nothing
  // here could change it.
  if (!model.autorestartReadable) {
    return line(title,
                "Set this in the computer\u2019s firmware setup, often called \u201cRestore on AC "
                "power loss\u201d. Kestrova can\u2019t read it from Linux.");
  }
  // A platform that can read the setting, and turn it on.
  bool on = model.autorestart.value_or(false);
  std::string detail;
  if (on) {
    detail = model.fileVault ? "On. FileVault still needs your password typed at the computer "
                               "before Kestrova can start."
                             : "On. If the power goes out, the computer starts again by itself.";
  } else {
    detail =
        "If the power goes out, the computer starts again by itself. macOS asks for your computer "
        "password.";
  }
  Trailing trailing;
  // Tested first so that the spinner replaces the button while a change is running and the act
  // cannot be started twice from this line.
  if (model.settingPower) {
    trailing = Spinner{};
  } else if (on) {
    // Only a known false reaches the next branch. For example, true gives "On", false gives the
    // Turn On button, and an empty value gives nothing.
    trailing = std::string("On");
  } else if (model.autorestart.has_value()) {
    trailing = one(call("Turn On\u2026", Act::EnableAutorestart));
  }
  return line(title, detail, std::move(trailing), on);
}

std::vector<SettingsGroup> setup(const SettingsModel& model) {
  std::vector<SettingsGroup> groups;
  // The note gets an untitled group of its own above the permissions.
  if (model.note) {
    SettingsGroup note;
    note.lines.push_back(line(*model.note, std::nullopt));
    groups.push_back(std::move(note));
  }

  SettingsGroup permissions;
  permissions.title = "Permissions";
  // `screenProblem` is put after a colon and followed by a full stop, so it should be a phrase
  // without its own final stop. The same holds for `awakeProblem` and `loginItemProblem` below.
  permissions.lines.push_back(
      line("Screen Recording",
           model.screenOK ? "Lets your devices see the screen."
                          : "This display can\u2019t be captured: " + model.screenProblem + ".",
           {}, model.screenOK));
  std::string access;
  if (!model.accessOK) {
    access =
        "This display has no XTEST extension, so devices can see the screen but can\u2019t click "
        "or type.";
  } else {
    access = "Lets your devices click and type.";
    // The accessibility bus adds a sentence but leaves the mark alone: clicking and typing work
    // without it, and only the automatic keyboard is lost. Without XTEST the sentence is left out.
    if (!model.accessibilityBus) {
      access +=
          " The keyboard can\u2019t open by itself for text fields until the accessibility bus "
          "(AT-SPI) runs.";
    }
  }
  permissions.lines.push_back(line("Accessibility", access, {}, model.accessOK));
  permissions.footer =
      "Kestrova checks these when it starts. They come from the X server; Xorg and Xvfb have them.";
  groups.push_back(std::move(permissions));

  SettingsGroup reachable;
  reachable.title = "Stay reachable";
  std::string awake;
  // The switch shows what the user chose and the mark shows whether it works. With `stayAwake`
  // true but `awakeHeld` false, the switch is on beside an empty circle, and the detail gives the
  // reason.
  bool awakeMark = model.stayAwake;
  if (!model.stayAwake) {
    awake = "Off: you can\u2019t reach this computer once it sleeps.";
  } else if (model.awakeHeld) {
    awake =
        "It won\u2019t sleep while Kestrova is open. The display can turn off; it wakes when you "
        "connect.";
  } else {
    awake = "On, but this computer can\u2019t be kept awake: " + model.awakeProblem + ".";
    awakeMark = false;
  }
  reachable.lines.push_back(
      line("Keep this computer awake", awake, Switch{model.stayAwake}, awakeMark));
  if (model.loginItem) {
    reachable.lines.push_back(line("Open when you log in",
                                   "Kestrova starts by itself, so it\u2019s there after a restart.",
                                   std::string("On"), true));
  } else {
    reachable.lines.push_back(
        line("Open when you log in",
             "Kestrova won\u2019t start by itself at login: " + model.loginItemProblem + ".", {},
             false));
  }
  reachable.lines.push_back(powerCutLine(model));
  if (model.laptop)
    reachable.footer = "On a laptop, leave the lid open and the charger plugged in.";
  groups.push_back(std::move(reachable));

  SettingsGroup good;
  good.title = "Good to know";
  good.lines.push_back(
      line("Lock screen",
           "Kestrova keeps running while the computer is locked, and you can unlock it from your "
           "phone by typing its password. On a computer kept somewhere private, set the screen "
           "lock in your desktop\u2019s settings to a long delay or off."));
  good.lines.push_back(line(
      "After a restart",
      model.fileVault ? "Disk encryption is on, so after a full restart the computer waits for its "
                        "password at the computer itself before anything can connect."
                      : "Kestrova opens again once you\u2019re logged in."));
  groups.push_back(std::move(good));
  return groups;
}

std::vector<SettingsGroup> connected(const SettingsModel& model) {
  SettingsGroup group;
  for (const auto& s : model.sessions) {
    Button b = call("Disconnect", Act::DisconnectSession);
    // Sessions are addressed by the number in `row`, while devices and requests use the text `id`.
    b.row = s.id;
    group.lines.push_back(line(s.name, s.detail, one(std::move(b))));
  }
  // Keeps the box from being empty.
  if (model.sessions.empty()) group.lines.push_back(line("Nobody is connected", std::nullopt));
  group.footer =
      "Disconnect removes that device\u2019s access, so it needs a new code to come back. Devices "
      "on your own link share one key: you can give that link a new key instead.";
  group.buttons.push_back(sharingButton(model));
  return {group};
}

std::vector<SettingsGroup> devices(const SettingsModel& model, const PaneFacts& facts) {
  SettingsGroup group;
  for (const auto& d : model.devices) {
    // The role comes first, so `parts` is never empty. A guest that is online with Face ID starts
    // "Guest · connected now · Face ID", followed by its check-in and the date it was added.
    std::vector<std::string> parts{d.owner ? "Owner" : "Guest"};
    if (d.online) parts.push_back("connected now");
    if (d.faceID) parts.push_back("Face ID");
    // A subscription means nothing while no push sender would use it.
    if (d.notifications && facts.pushSender) parts.push_back("notifications on");
    parts.push_back(d.checkIn);
    parts.push_back("added " + d.added);
    std::string detail;
    // The separator is put before each part except the first, which is recognised by `detail`
    // still being empty.
    for (const auto& p : parts) detail += (detail.empty() ? "" : " \u00b7 ") + p;
    // Opens the alert only; nothing is removed by this click. The label follows `d.link`, the same
    // flag by which `deviceConfirmation` chooses its act, so the two must change together.
    Button b = call(d.link ? "New Link\u2026" : "Disconnect\u2026", Act::ConfirmDevice);
    b.id = d.id;
    group.lines.push_back(line(d.name, detail, one(std::move(b))));
  }
  group.footer =
      "Every device checks in once a day: yours with Face ID, others by asking you. Disconnect "
      "one and it needs a new code to get back in.";
  return {group};
}

std::vector<SettingsGroup> letIn(const SettingsModel& model, MonoTime now, const PaneFacts& facts) {
  SettingsGroup code;
  // The fraction is right for `now` only, so the bar has to be refilled as time passes.
  code.code = CodeFigure{formatCode(model.code), codeBarFraction(model.codeExpires, now)};
  code.buttons.push_back(call("New Code", Act::NewCode));
  code.footer = std::string("They open the link on their device and type this code. ") +
                (facts.pushSender ? "You get a notification on your phone to allow them."
                                  : "You allow them here or on your own devices where Kestrova "
                                    "is open.") +
                " The code changes every 10 seconds and works once.";

  SettingsGroup where;
  where.title = "Where they open Kestrova";
  where.lines.push_back(line(model.relayLink, std::nullopt, CopyButton{model.relayLink, false}));
  return {code, where};
}

std::vector<SettingsGroup> yours(const SettingsModel& model, const PaneFacts& facts) {
  SettingsGroup link;
  link.title = "Your link";
  link.qr = QrFigure{model.ownerLink, "Add this computer to your iPhone",
                     std::string("1. Open the Kestrova app on your iPhone.\n"
                                 "2. Tap Scan the QR code and point it here.\n") +
                         (facts.relayHost ? "3. Tap your computer. It works from anywhere."
                                          : "3. Tap your computer."),
                     "No app? Scan it with the iPhone camera, then in Safari tap Share \u2192 Add "
                     "to Home Screen."};
  link.footer =
      "This code carries your key, so keep it to yourself. Anyone else gets in with the 6-digit "
      "code instead.";

  // Both links carry the owner key.
  SettingsGroup links;
  // The line for use anywhere depends on a relay host, while the home line is always added, so
  // this group is never empty. Both copy buttons set `ownerOnly`; the guest link in `letIn` does
  // not.
  if (facts.relayHost) {
    links.lines.push_back(
        line("Works anywhere", model.ownerLink, CopyButton{model.ownerLink, true}));
  }
  links.lines.push_back(
      line("At home, faster", model.directLink, CopyButton{model.directLink, true}));
  return {link, links};
}

std::vector<SettingsGroup> about(const SettingsModel& model, const PaneFacts& facts) {
  SettingsGroup group;
  // `update` holds the newer version and `facts.version` the running one. Only the download button
  // is made prominent.
  if (model.update) {
    Button download = call("Download Update", Act::DownloadUpdate);
    download.prominent = true;
    group.lines.push_back(line("Kestrova " + facts.version,
                               "Version " + *model.update + " is available.", one(download)));
  } else {
    group.lines.push_back(line("Kestrova " + facts.version, "Checks for updates once a day.",
                               one(call("Check Now", Act::CheckUpdates))));
  }
  group.lines.push_back(line("Tray",
                             "Kestrova keeps running in the tray when this window is closed.",
                             one(call("Quit Kestrova", Act::Quit))));
  return {group};
}

}  // namespace

std::string_view paneRawValue(Pane pane) { return info(pane).raw; }

// A plain search through the table. For each pane, `parsePane(paneRawValue(pane))` gives the same
// pane back; "letin" matches no row and gives General.
Pane parsePane(std::string_view raw) {
  for (const auto& p : kPanes) {
    if (p.raw == raw) return p.pane;
  }
  return Pane::General;
}

std::string_view paneTitle(Pane pane) { return info(pane).title; }

PaneIcon paneIcon(Pane pane) { return info(pane).icon; }

std::vector<SidebarRow> sidebarRows(const SettingsModel& model) {
  // Steps still open, held at 0 or more. With 4 steps and 3 done the badge is 1; with all done it
  // is 0 and stays hidden.
  int open = std::max(0, model.setupTotal() - model.setupDone());
  // Written out by hand and not covered by the check on `kPanes`, so a new pane needs its row here
  // too.
  return {
      {Pane::General, 1, 0},  {Pane::Requests, 1, static_cast<int>(model.requests.size())},
      {Pane::Setup, 1, open}, {Pane::Connected, 2, static_cast<int>(model.sessions.size())},
      {Pane::Devices, 2, 0},  {Pane::LetIn, 2, 0},
      {Pane::Yours, 2, 0},    {Pane::About, 3, 0},
  };
}

SidebarHeader sidebarHeader(const SettingsModel& model, bool relayHost) {
  if (!relayHost) return {model.macName, Tint::Gray, "At home only"};
  if (model.relayUp) return {model.macName, Tint::Green, "Reachable anywhere"};
  return {model.macName, Tint::Orange, "Connecting\u2026"};
}

std::vector<SettingsGroup> buildPane(Pane pane, const SettingsModel& model, MonoTime now,
                                     const PaneFacts& facts) {
  std::vector<SettingsGroup> groups;
  // There is no `default`, which lets compilers that warn about unhandled enum values point to a
  // forgotten pane. A value without a case would give no groups.
  switch (pane) {
    case Pane::General:
      groups = general(model, facts);
      break;
    case Pane::Requests:
      groups = requests(model, facts);
      break;
    case Pane::Setup:
      groups = setup(model);
      break;
    case Pane::Connected:
      groups = connected(model);
      break;
    case Pane::Devices:
      groups = devices(model, facts);
      break;
    case Pane::LetIn:
      groups = letIn(model, now, facts);
      break;
    case Pane::Yours:
      groups = yours(model, facts);
      break;
    case Pane::About:
      groups = about(model, facts);
      break;
  }
  // Done once here so that the builders need not track which line ends a box. Groups holding only
  // a figure, such as the code or the QR code, have no lines, and `back()` on an empty vector is
  // undefined, hence the test.
  for (auto& g : groups) {
    if (!g.lines.empty()) g.lines.back().last = true;
  }
  return groups;
}

std::string_view copyButtonLabel(bool copied) { return copied ? "Copied" : "Copy"; }

std::string formatCode(const std::string& code) {
  // Counts bytes and does not check for digits; the guard also keeps `substr(3)` from throwing on
  // a code shorter than three.
  if (code.size() != 6) return code;
  return code.substr(0, 3) + " " + code.substr(3);
}

double codeBarFraction(MonoTime expires, MonoTime now) {
  using Seconds = std::chrono::duration<double>;
  // Converted to seconds as `double`, so the division below keeps its fraction. A code already
  // expired gives 0 instead of a negative share. With a period of 10 seconds, 4 seconds left give
  // 0.4 and 12 seconds give 1.
  double left = std::max(0.0, Seconds(expires - now).count());
  return std::min(1.0, left / Seconds(Pairing::rotateEvery).count());
}

// The owner's link and a single device share this alert but end in different acts: `ResetLink`
// needs no id, while `ForgetDevice` must carry the device's.
Confirmation deviceConfirmation(const SettingsModel::DeviceRow& device) {
  Confirmation c;
  c.cancel = call("Cancel", Act::Cancel);
  if (device.link) {
    c.title = "Give your own link a new key?";
    c.message =
        "Everything on the old link is cut off. Your own devices scan the new QR code once.";
    c.confirm = call("Make a New Link", Act::ResetLink);
  } else {
    c.title = "Disconnect " + quoted(device.name) + "?";
    c.message = "It\u2019s cut off now and needs a new code to get back in.";
    c.confirm = call("Disconnect", Act::ForgetDevice);
    c.confirm.id = device.id;
  }
  // Set after the branches because each assigns a whole new `Button` to `c.confirm`, which would
  // reset the flag.
  c.confirm.destructive = true;
  return c;
}

}  // namespace kestrova
