#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/sequence.h"

namespace kestrova {

class ClipboardWriter;
class DBusDesktopNotifier;
class Hub;
class HubControlOver;
class Pairing;
class PairingAlert;
class PairingControlOver;
class QtAlertPresenter;
class QtTray;
class Readiness;
class ScreenStack;
class SettingsModel;
class SettingsWindow;
class ShellActions;
class TrayHostProbe;
class TrayModel;
class Update;
class UpdateControlOver;
class WindowControl;
class WindowCover;

// What the owner sees at this computer: the tray icon and its menu, the
// settings window, and the alerts (the pairing sheet with its desktop
// notification). Made after the components it drives; main thread only.
class AppShell {
 public:
  struct Parts {
    Sequence* main = nullptr;        // the Qt thread's sequence
    const Clock* clock = nullptr;
    SettingsModel* model = nullptr;
    Pairing* pairing = nullptr;
    Hub* hub = nullptr;
    Update* update = nullptr;
    Readiness* readiness = nullptr;
    // Where the windows are kept out of viewers' pictures; none when idle.
    ScreenStack* screens = nullptr;
    bool relayHost = false;
    // The program's own clipboard writes (copy buttons); none: written
    // straight to the clipboard, announced to nobody.
    ClipboardWriter* clipboard = nullptr;
    std::function<void()> refreshModel = [] {};
    std::function<void()> refreshOwnerLink = [] {};
  };

  explicit AppShell(Parts parts);
  ~AppShell();
  AppShell(const AppShell&) = delete;
  AppShell& operator=(const AppShell&) = delete;

  // The tray, then the window, shown and active.
  void start();

  // Shows, raises and activates the settings window.
  void showWindow();
  // The wiring rows.
  void pairingRequest(const std::string& id, const std::string& name, bool renew);
  void pairingDecided(const std::string& id);
  void devicesChanged();
  void pausedChanged();
  void fillSessions();
  void updateChanged();

 private:
  void makeWindow();
  void startSnapshot();

  Parts parts_;
  std::unique_ptr<ClipboardWriter> ownClipboard_;
  ClipboardWriter* clipboard_ = nullptr;
  std::unique_ptr<PairingControlOver> pairingControl_;
  std::unique_ptr<HubControlOver> hubControl_;
  std::unique_ptr<UpdateControlOver> updateControl_;
  std::unique_ptr<WindowControl> windowControl_;
  std::unique_ptr<QtAlertPresenter> alerts_;
  std::unique_ptr<DBusDesktopNotifier> notifier_;
  std::unique_ptr<ShellActions> actions_;
  std::unique_ptr<PairingAlert> pairingAlert_;
  std::unique_ptr<TrayModel> trayModel_;
  std::unique_ptr<TrayHostProbe> trayProbe_;
  std::unique_ptr<QtTray> tray_;
  std::unique_ptr<WindowCover> cover_;
  // Destroyed first: its alerts answer into the parts above.
  std::unique_ptr<SettingsWindow> window_;
  DelayedTask snapshot_;
};

}  // namespace kestrova
