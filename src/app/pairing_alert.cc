/*
 * Puts one pairing question to the owner as a sheet, with a notification beside it when there is a
 * notifier. The notification's answers and the timeout both end the sheet, and its callback leads
 * to `ended`, the one place where an answer becomes a decision. `current_` marks the request whose
 * answer counts, so clearing it first lets a sheet be ended without deciding anything.
 */
#include "app/pairing_alert.h"

#include <algorithm>
#include <vector>

namespace kestrova {

namespace {

constexpr int kAllow = 0;
constexpr int kDontAllow = 1;

bool has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

// One question's state. Callbacks hold it weakly, so a late one finds nothing once the question is
// over.
struct PairingAlert::Asked {
  std::string id;
  std::shared_ptr<AlertSheet> sheet;
  std::uint32_t notification = 0;
  DelayedTask timeout;
};

PairingAlert::PairingAlert(Sequence& main, Parts parts) : main_(main), parts_(std::move(parts)) {}

PairingAlert::~PairingAlert() {
  // The timeout's callback uses `this`, so it must not run after destruction.
  if (current_) current_->timeout.cancel();
}

void PairingAlert::request(const std::string& id, const std::string& name, bool renew) {
  if (parts_.phoneNotified() || parts_.ownerOnline()) return;
  askToAllow(id, name, renew);
}

void PairingAlert::askToAllow(const std::string& id, const std::string& name, bool renew) {
  if (!parts_.window->exists()) {
    // With no window to carry a sheet, the request is declined at once.
    parts_.pairing->decide(id, false, false);
    return;
  }
  dismiss();
  parts_.window->raiseForAttention();

  Alert alert;
  if (renew) {
    alert.message = "Let \u201c" + name + "\u201d keep using this computer?";
    alert.informative =
        "Its daily check is due. Allow it for another day, or say no to cut it off.";
  } else {
    alert.message = "Allow \u201c" + name + "\u201d to use this computer?";
    alert.informative =
        "It will see the screen and be able to click and type. It has to be allowed again every "
        "day. You can remove it from the Kestrova menu.";
  }
  alert.buttons = {"Allow", "Don\u2019t Allow"};
  alert.cancel = kDontAllow;

  auto asked = std::make_shared<Asked>();
  asked->id = id;
  current_ = asked;
  if (parts_.notifier) {
    auto capabilities = parts_.notifier->capabilities();
    DesktopNotification note;
    // Escaped only where the service reads markup; elsewhere the escapes would show as text.
    note.summary = alert.message;
    note.body = has(capabilities, "body-markup") ? escapeNotificationMarkup(alert.informative)
                                                 : alert.informative;
    if (has(capabilities, "actions")) {
      note.actions = {
          {"allow", "Allow"}, {"deny", "Don\u2019t Allow"}, {"default", "Open Kestrova"}};
    }
    note.urgency = 1;
    note.desktopEntry = kDesktopEntry;
    asked->notification = parts_.notifier->notify(note);
  }
  // The sheet may end before `sheet` returns (a presenter that cannot show
  // it); `ended` copes because `current_` is already this request.
  std::weak_ptr<Asked> weak = asked;
  asked->sheet = parts_.alerts->sheet(alert, [this, weak](int button) {
    if (auto asked = weak.lock()) ended(asked, button);
  });
  // The sheet has already ended or been replaced, so there is nothing left to time out.
  if (current_ != asked) return;
  asked->timeout = main_.postDelayed(kTimeout, [this, weak] {
    auto asked = weak.lock();
    if (asked && current_ == asked && asked->sheet) asked->sheet->end(kDontAllow);
  });
}

void PairingAlert::ended(const std::shared_ptr<Asked>& asked, int button) {
  asked->timeout.cancel();
  if (parts_.notifier && asked->notification != 0) {
    parts_.notifier->close(asked->notification);
    asked->notification = 0;
  }
  // A dismissed sheet gets this far: its timeout and notification are cleaned up, but no decision
  // is made.
  if (current_ != asked) return;
  // Cleared before `decide`, so that an `onDecided` coming back for this id finds nothing to
  // dismiss.
  current_ = nullptr;
  parts_.pairing->decide(asked->id, button == kAllow, false);
}

void PairingAlert::dismiss() {
  // The local reference keeps the request alive while its sheet ends, with `current_` already
  // empty.
  auto asked = std::move(current_);
  current_ = nullptr;
  if (asked && asked->sheet) asked->sheet->end(kDontAllow);
}

void PairingAlert::onDecided(const std::string& id) {
  if (current_ && current_->id == id) dismiss();
}

void PairingAlert::actionInvoked(std::uint32_t notification, const std::string& key) {
  if (!current_ || notification == 0 || current_->notification != notification) return;
  if (key == "default") {
    parts_.window->show();
  } else if (key == "allow" || key == "deny") {
    // The copy holds the sheet through `end`, as `ended` lets go of `current_` meanwhile.
    auto sheet = current_->sheet;
    if (sheet) sheet->end(key == "allow" ? kAllow : kDontAllow);
  }
}

}  // namespace kestrova
