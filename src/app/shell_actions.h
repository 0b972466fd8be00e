#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/alert_presenter.h"
#include "app/pairing_alert.h"
#include "app/settings_model.h"
#include "app/update.h"
#include "server/hub.h"

namespace kestrova {

// The device registry as the actions change it (Pairing).
class PairingControl : public PairingDecisions {
 public:
  virtual void forget(const std::string& id) = 0;
  virtual void resetOwnerLink() = 0;
  virtual void newCode() = 0;
};

// Sharing and the viewers as the actions change them (Hub). `from` names
// the place the user acted in, for the hub's log line.
class HubControl {
 public:
  virtual ~HubControl() = default;
  virtual bool paused() const = 0;
  virtual void pause(const std::string& from) = 0;
  virtual void resume(const std::string& from) = 0;
  virtual std::vector<Session> sessions() const = 0;
  virtual void disconnect(const std::shared_ptr<WebClient>& viewer) = 0;
  virtual void disconnectAll() = 0;
  virtual void broadcastDevices() = 0;
};

// The update check as the actions use it (Update).
class UpdateControl {
 public:
  virtual ~UpdateControl() = default;
  virtual std::string current() const = 0;
  virtual void checkNow(std::function<void(Update::Outcome)> done) = 0;
  virtual void open() = 0;
};

// What the settings window's buttons and the tray menu do: the actions that
// need a confirmation ask it here, then call the components.
//
// Main sequence only. Every part must outlive the actions, except that an
// update check answering after they are gone is ignored. Alerts run modally
// with the event loop going on, so each action copies what it needs before
// asking and looks again afterwards.
class ShellActions {
 public:
  struct Parts {
    PairingControl* pairing = nullptr;  // required
    HubControl* hub = nullptr;          // required
    UpdateControl* update = nullptr;    // required
    AlertPresenter* alerts = nullptr;   // required
    WindowControl* window = nullptr;   // required
    // The rows `disconnectSession` is called with.
    const SettingsModel* model = nullptr;  // required
    std::function<void()> refreshModel = [] {};
    // Gives the owner's link its current key wherever it is shown.
    std::function<void()> refreshOwnerLink = [] {};
    // Ends the event loop.
    std::function<void()> quit = [] {};
    // Puts `text` on the clipboard; `ownerOnly` when it carries the owner's
    // key, so that no guest viewer is ever told of it.
    std::function<void(const std::string& text, bool ownerOnly)> copy = [](const std::string&,
                                                                           bool) {};
  };

  explicit ShellActions(Parts parts);
  ~ShellActions();
  ShellActions(const ShellActions&) = delete;
  ShellActions& operator=(const ShellActions&) = delete;

  // The settings window's buttons. The display's missing abilities cannot
  // be granted from any settings pane here, so `openScreen` and `openAccess`
  // stay as they are: the window shows no button for them.
  void fill(SettingsModel::Actions& actions);

  void showWindow();
  void newCode();
  // The owner's link, with its key.
  void copyLink();
  // The link guests open.
  void copyRelayLink();
  void disconnectEveryone();
  void downloadUpdate();
  void quit();
  // The menu's device item: `id` is the item's data when it is a string,
  // none otherwise; `title` is the device as the item names it.
  void forgetDeviceItem(const std::optional<std::string>& id, const std::string& title);
  // The window's removal, already confirmed there.
  void forgetDevice(const std::string& id);
  void resetLink();
  // Acts on the viewer row `row` of the model was made for, never on
  // whoever holds that position now.
  void disconnectSession(int row);
  bool confirmStop();
  // The menu's sharing item.
  void toggleSharing();
  void checkForUpdates();

 private:
  Parts parts_;
  // Lets an update check answering late see whether the actions are gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The components behind the interfaces above; each must outlive its adapter.
class PairingControlOver final : public PairingControl {
 public:
  explicit PairingControlOver(Pairing& pairing) : pairing_(pairing) {}
  void decide(const std::string& id, bool allow, bool asOwner) override;
  void forget(const std::string& id) override;
  void resetOwnerLink() override;
  void newCode() override;

 private:
  Pairing& pairing_;
};

class HubControlOver final : public HubControl {
 public:
  explicit HubControlOver(Hub& hub) : hub_(hub) {}
  bool paused() const override;
  void pause(const std::string& from) override;
  void resume(const std::string& from) override;
  std::vector<Session> sessions() const override;
  void disconnect(const std::shared_ptr<WebClient>& viewer) override;
  void disconnectAll() override;
  void broadcastDevices() override;

 private:
  Hub& hub_;
};

class UpdateControlOver final : public UpdateControl {
 public:
  explicit UpdateControlOver(Update& update) : update_(update) {}
  std::string current() const override;
  void checkNow(std::function<void(Update::Outcome)> done) override;
  void open() override;

 private:
  Update& update_;
};

}  // namespace kestrova
