#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/settings_model.h"
#include "base/clock.h"

namespace kestrova {

// What the settings window shows, as plain data built from the model: the
// sidebar, each pane's groups and lines, and the confirmation alerts. The
// Qt view only draws this and calls the model's actions for the buttons, so
// every text and every condition lives here. No Qt; main sequence only, like
// the model it reads.

// The panes in sidebar order.
enum class Pane { General, Requests, Setup, Connected, Devices, LetIn, Yours, About };

inline constexpr Pane kAllPanes[] = {Pane::General, Pane::Requests, Pane::Setup, Pane::Connected,
                                     Pane::Devices, Pane::LetIn,    Pane::Yours, Pane::About};

// The name `KESTROVA_PANE` uses for a pane ("general", "letIn", ...).
std::string_view paneRawValue(Pane pane);
// The pane named by `raw`; anything else, the empty text included, is General.
Pane parsePane(std::string_view raw);
std::string_view paneTitle(Pane pane);

enum class Tint { Gray, Red, Green, Blue, Indigo, Orange, Teal };

// A pane's symbol: a freedesktop icon-theme name drawn in white on a small
// rounded square of `tint`. A theme without the name gets the title's first
// letter instead.
struct PaneIcon {
  std::string_view symbol;
  Tint tint = Tint::Gray;
};
PaneIcon paneIcon(Pane pane);

// One selectable sidebar row. `section` is 1, 2 or 3: the sections after the
// header, shown without titles. `badge` is shown only above 0.
struct SidebarRow {
  Pane pane = Pane::General;
  int section = 1;
  int badge = 0;
};
std::vector<SidebarRow> sidebarRows(const SettingsModel& model);

// The sidebar's header row, which cannot be selected: the computer's name and
// a small dot of `dot` beside `status`.
struct SidebarHeader {
  std::string name;
  Tint dot = Tint::Gray;
  std::string status;
};
// Without a relay host nothing claims reach from anywhere.
SidebarHeader sidebarHeader(const SettingsModel& model, bool relayHost);

// What a button does when clicked.
enum class Act {
  SelectPane,         // show `pane`
  Answer,             // actions.answer(id, allow, asOwner)
  DisconnectSession,  // actions.disconnectSession(row)
  ConfirmDevice,      // set the Devices pane's `confirm` to device `id`
  ForgetDevice,       // actions.forgetDevice(id)
  ResetLink,          // actions.resetLink()
  NewCode,
  DownloadUpdate,
  CheckUpdates,
  StopSharing,
  ResumeSharing,
  Quit,
  EnableAutorestart,  // set settingPower, Readiness.enableAutorestart, then copy the result back
  Cancel,             // nothing besides closing the alert
};

struct Button {
  std::string label;
  Act act = Act::SelectPane;
  Pane pane = Pane::General;  // SelectPane
  std::string id;             // Answer: the request; ConfirmDevice, ForgetDevice: the device
  int row = 0;                // DisconnectSession: the session row's id
  bool allow = false;         // Answer
  bool asOwner = false;       // Answer
  bool prominent = false;
  bool destructive = false;
  bool operator==(const Button&) const = default;
};

// A switch; turning it sets `Readiness.stayAwake` and the model's
// `stayAwake` at once (the only switch there is).
struct Switch {
  bool on = false;
  bool operator==(const Switch&) const = default;
};

// A copy button for `text`. `ownerOnly` marks a link that carries the owner
// key: the clipboard must never announce it to a guest.
struct CopyButton {
  std::string text;
  bool ownerOnly = false;
  bool operator==(const CopyButton&) const = default;
};

// The copy button's label: "Copied" for a moment after a copy, else "Copy".
std::string_view copyButtonLabel(bool copied);

struct Spinner {
  bool operator==(const Spinner&) const = default;
};

// Nothing, buttons (left to right), a switch, a short text, a spinner or a
// copy button.
using Trailing =
    std::variant<std::monostate, std::vector<Button>, Switch, std::string, Spinner, CopyButton>;

struct Line {
  std::string title;
  std::optional<std::string> detail;
  // true: a filled check mark; false: an empty circle; none: nothing.
  std::optional<bool> mark;
  bool last = false;  // no separator below
  Trailing trailing;
  bool operator==(const Line&) const = default;
};

// The Status group's header: the app icon, the computer's name, its reach.
struct StatusHeader {
  std::string name;
  std::string status;
  bool operator==(const StatusHeader&) const = default;
};

// Let Someone In's code: `text` in large monospaced digits, over a bar
// filled to `fraction` (0 to 1).
struct CodeFigure {
  std::string text;
  double fraction = 0;
  bool operator==(const CodeFigure&) const = default;
};

// Your Own Devices' QR code of `link`, beside `title`, `steps` (lines joined
// by "\n") and `hint`.
struct QrFigure {
  std::string link;
  std::string title;
  std::string steps;
  std::string hint;
  bool operator==(const QrFigure&) const = default;
};

// A box of lines with an optional title above and footer below; empty texts
// are not shown. `buttons` stand under the box.
struct SettingsGroup {
  std::string title;
  std::string footer;
  std::optional<StatusHeader> header;
  std::optional<CodeFigure> code;
  std::optional<QrFigure> qr;
  std::vector<Line> lines;
  std::vector<Button> buttons;
  bool operator==(const SettingsGroup&) const = default;
};

// What the model cannot say about this build.
struct PaneFacts {
  bool relayHost = false;   // a relay host is configured: links work from anywhere
  bool pushSender = false;  // something can notify a phone
  std::string version;      // this program's version
};

// The groups of `pane`, top to bottom; `now` fills Let Someone In's bar.
std::vector<SettingsGroup> buildPane(Pane pane, const SettingsModel& model, MonoTime now,
                                     const PaneFacts& facts);

// "123456" shows as "123 456"; a code of any other length as it is.
std::string formatCode(const std::string& code);

// The share of the code's life left: max(0, seconds until `expires`) over the
// rotation period, at most 1.
double codeBarFraction(MonoTime expires, MonoTime now);

// The alert the Devices pane shows while `confirm` is set to `device`.
// `cancel` takes the cancel role; `confirm` is destructive. Either clears
// `confirm`.
struct Confirmation {
  std::string title;
  std::string message;
  Button cancel;
  Button confirm;
};
Confirmation deviceConfirmation(const SettingsModel::DeviceRow& device);

// Decides when the window switches to Sign-In Requests: whenever the number
// of pending requests has grown since the last refresh. A shrinking count
// never switches, so a request that goes away leaves the user where they are.
class RequestsWatch {
 public:
  explicit RequestsWatch(std::size_t pending) : last_(pending) {}
  // Called after each refresh; true when the window should switch.
  bool grew(std::size_t pending) {
    bool more = pending > last_;
    last_ = pending;
    return more;
  }

 private:
  std::size_t last_;
};

}  // namespace kestrova
