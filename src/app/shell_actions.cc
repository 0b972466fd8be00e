/*
 * Carries out what the settings window and the menu ask for, through the pairing, hub, update and
 * alert parts it was built with. fill binds the settings model's actions to this object; the other
 * methods can be called directly. Forgetting a device or resetting the link changes the registry
 * first and refreshes the link or the model afterwards, so that the refresh reads the new state.
 * The small classes at the end forward each call to the real component.
 */
#include "app/shell_actions.h"

namespace kestrova {

namespace {

constexpr const char* kFromWindow = "the Kestrova window";
constexpr const char* kFromMenu = "the menu bar";

// The only button is also the cancel button, so pressing it and dismissing the alert mean the
// same.
Alert notice(std::string message, std::string informative = "") {
  Alert alert;
  alert.message = std::move(message);
  alert.informative = std::move(informative);
  alert.buttons = {"OK"};
  alert.cancel = 0;
  return alert;
}

}  // namespace

ShellActions::ShellActions(Parts parts) : parts_(std::move(parts)) {}

ShellActions::~ShellActions() = default;

// The actions capture a plain pointer to this object, so they must not be called once it is gone.
void ShellActions::fill(SettingsModel::Actions& actions) {
  actions.answer = [this](const std::string& id, bool allow, bool asOwner) {
    parts_.pairing->decide(id, allow, asOwner);
  };
  actions.disconnectSession = [this](int row) { disconnectSession(row); };
  actions.forgetDevice = [this](const std::string& id) { forgetDevice(id); };
  actions.resetLink = [this] { resetLink(); };
  actions.newCode = [this] { newCode(); };
  actions.downloadUpdate = [this] { downloadUpdate(); };
  actions.checkUpdates = [this] { checkForUpdates(); };
  actions.disconnectEveryone = [this] { disconnectEveryone(); };
  actions.stopSharing = [this] {
    if (confirmStop()) parts_.hub->pause(kFromWindow);
  };
  actions.resumeSharing = [this] { parts_.hub->resume(kFromWindow); };
  actions.quit = [this] { quit(); };
}

void ShellActions::showWindow() { parts_.window->show(); }

void ShellActions::newCode() { parts_.pairing->newCode(); }

void ShellActions::copyLink() { parts_.copy(parts_.model->ownerLink, true); }

void ShellActions::copyRelayLink() { parts_.copy(parts_.model->relayLink, false); }

void ShellActions::disconnectEveryone() { parts_.hub->disconnectAll(); }

void ShellActions::downloadUpdate() { parts_.update->open(); }

void ShellActions::quit() { parts_.quit(); }

void ShellActions::forgetDeviceItem(const std::optional<std::string>& id,
                                    const std::string& title) {
  if (!id) return;
  // id refers to the caller's value; the copy keeps the question and the removal on the same
  // device even if that value changes while the alert is up.
  std::string device = *id;
  Alert alert;
  alert.message = "Remove \u201c" + title + "\u201d?";
  alert.informative = "It will have to pair again with a new code.";
  alert.buttons = {"Remove", "Cancel"};
  alert.cancel = 1;
  alert.destructive = 0;
  parts_.window->show();
  // The answer is an index into the buttons, so only 0, "Remove", goes on.
  if (parts_.alerts->run(alert) != 0) return;
  parts_.pairing->forget(device);
  parts_.refreshOwnerLink();
}

// Asks nothing itself, unlike forgetDeviceItem, so any question has to come before the call.
void ShellActions::forgetDevice(const std::string& id) {
  parts_.pairing->forget(id);
  parts_.hub->broadcastDevices();
  parts_.refreshOwnerLink();
}

void ShellActions::resetLink() {
  parts_.pairing->resetOwnerLink();
  parts_.hub->broadcastDevices();
  parts_.refreshOwnerLink();
}

// A row can be older than the hub's list, so it is matched by client and not by position. With
// rows A, B, C, once A has left, row 1 still means B although C may now be second in the hub;
// comparing clients finds B.
void ShellActions::disconnectSession(int row) {
  const auto& rows = parts_.model->sessions;
  if (row < 0 || static_cast<std::size_t>(row) >= rows.size()) return;
  // Holding the client during the search also keeps its address from being reused by a newcomer,
  // which would make the comparison match wrongly.
  auto viewer = rows[static_cast<std::size_t>(row)].viewer.lock();
  std::optional<Session> session;
  if (viewer) {
    for (auto& s : parts_.hub->sessions()) {
      if (s.client == viewer) {
        session = std::move(s);
        break;
      }
    }
  }
  if (!session) {
    // The viewer left since the row was made; whoever holds its place now
    // is somebody else.
    parts_.refreshModel();
    return;
  }
  // The session is a copy, so it stays valid while the alert is up. Disconnecting alone leaves the
  // shared key working, so the viewer could return; only a new key keeps it out. Cancel, index 2,
  // matches neither branch and changes nothing.
  if (session->sharedLink) {
    Alert alert;
    alert.message = "Lock out \u201c" + session->name + "\u201d?";
    alert.informative =
        "It uses your own link, which all your scanned devices share. To keep it out, Kestrova "
        "gives that link a new key and QR code. Your other devices then scan the new code once.";
    alert.buttons = {"Make a New Link", "Just Disconnect", "Cancel"};
    alert.cancel = 2;
    int answer = parts_.alerts->run(alert);
    if (answer == 0) {
      parts_.pairing->resetOwnerLink();
      parts_.refreshOwnerLink();
      parts_.hub->broadcastDevices();
    } else if (answer == 1) {
      parts_.hub->disconnect(session->client);
    }
  } else if (session->deviceID) {
    // This viewer has its own pairing, so that is removed and the other devices keep theirs.
    parts_.pairing->forget(*session->deviceID);
    parts_.hub->broadcastDevices();
    parts_.refreshModel();
  } else {
    // With neither the shared link nor a device entry there is nothing to revoke, only a
    // connection to end.
    parts_.hub->disconnect(session->client);
  }
}

bool ShellActions::confirmStop() {
  Alert alert;
  alert.message = "Stop sharing this computer?";
  alert.informative =
      "Everyone is cut off, and nothing can see or control this computer until sharing is "
      "resumed. Your own devices can resume it from their screen.";
  alert.buttons = {"Stop Sharing", "Cancel"};
  alert.cancel = 1;
  return parts_.alerts->run(alert) == 0;
}

// Only stopping asks first, since it cuts everyone off; resuming happens at once.
void ShellActions::toggleSharing() {
  if (parts_.hub->paused()) {
    parts_.hub->resume(kFromMenu);
  } else if (confirmStop()) {
    parts_.hub->pause(kFromMenu);
  }
}

void ShellActions::checkForUpdates() {
  // The result may arrive after this object is gone. The callback holds only a weak reference to
  // alive_ and tests it before using parts_, so a late answer is dropped.
  std::weak_ptr<bool> alive = alive_;
  parts_.update->checkNow([this, alive](Update::Outcome outcome) {
    if (alive.expired()) return;
    switch (outcome.kind) {
      case Update::Outcome::Kind::Found:
        parts_.update->open();
        break;
      case Update::Outcome::Kind::UpToDate:
        parts_.alerts->run(notice("Kestrova " + parts_.update->current() + " is up to date"));
        break;
      case Update::Outcome::Kind::Failed:
        parts_.alerts->run(notice("Kestrova could not check for updates", outcome.reason));
        break;
    }
  });
}

void PairingControlOver::decide(const std::string& id, bool allow, bool asOwner) {
  pairing_.decide(id, allow, asOwner);
}
void PairingControlOver::forget(const std::string& id) { pairing_.forget(id); }
void PairingControlOver::resetOwnerLink() { pairing_.resetOwnerLink(); }
void PairingControlOver::newCode() { pairing_.newCode(); }

bool HubControlOver::paused() const { return hub_.paused(); }
void HubControlOver::pause(const std::string& from) { hub_.pause(from); }
void HubControlOver::resume(const std::string& from) { hub_.resume(from); }
std::vector<Session> HubControlOver::sessions() const { return hub_.sessions(); }
void HubControlOver::disconnect(const std::shared_ptr<WebClient>& viewer) {
  hub_.disconnect(viewer);
}
void HubControlOver::disconnectAll() { hub_.disconnectAll(); }
void HubControlOver::broadcastDevices() { hub_.broadcastDevices(); }

std::string UpdateControlOver::current() const { return update_.current(); }
void UpdateControlOver::checkNow(std::function<void(Update::Outcome)> done) {
  // The callback is handed on whole, so the check for a vanished ShellActions still runs inside
  // it.
  update_.checkNow(std::move(done));
}
void UpdateControlOver::open() { update_.open(); }

}  // namespace kestrova
