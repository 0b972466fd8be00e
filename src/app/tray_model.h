#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "access/paired_device.h"
#include "base/sequence.h"

namespace kestrova {

// What the tray icon and its menu show, kept apart from Qt so that the
// texts and the timer can be tested: the Qt tray only draws this state,
// again after every `onChanged`.
//
// Main sequence only. The parts must outlive the model; its sessions timer
// is cancelled when it goes.
class TrayModel {
 public:
  // While anybody is connected the tooltip and the session rows are redone
  // this often, so "connected for" texts stay current.
  static constexpr std::chrono::seconds kSessionsEvery{60};

  struct Parts {
    std::function<std::size_t()> sessionCount = [] { return std::size_t{0}; };
    std::function<std::vector<PairedDevice>()> devices = [] { return std::vector<PairedDevice>(); };
    // The newer version on offer, none when this build is current.
    std::function<std::optional<std::string>()> availableVersion = [] {
      return std::optional<std::string>();
    };
    std::function<void()> refreshModel = [] {};
  };

  // One entry of the "Paired devices" submenu.
  struct DeviceEntry {
    std::string id;  // the action's data
    // The text to show, as the device is called ("Ann (owner)").
    std::string title;
    // `title` for a Qt menu: every "&" doubled, so none becomes a mnemonic.
    std::string label;
    std::string tooltip;
  };

  TrayModel(Sequence& main, Parts parts);
  ~TrayModel();
  TrayModel(const TrayModel&) = delete;
  TrayModel& operator=(const TrayModel&) = delete;

  void paintSharing(bool paused);
  // A model refresh, then the badge and tooltip for the viewers connected now.
  void fillSessions();
  // One entry per paired device, in the registry's order. The Qt menu drops
  // its old items with deleteLater: the item whose removal alert is showing
  // may be among them.
  void fillDevicesMenu();
  // A model refresh, then the tooltip names the newer version, if any.
  void showUpdate();

  bool sessionsTimerArmed() const { return sessionsTimer_.valid(); }

  // Called after every change of the state below.
  std::function<void()> onChanged = [] {};

  std::string sharingItem = "Stop Sharing";
  bool pausedIcon = false;
  std::string tooltip;
  int badge = 0;  // drawn on the icon when above 0
  std::vector<DeviceEntry> devices;

 private:
  Sequence& main_;
  const Parts parts_;
  DelayedTask sessionsTimer_;
};

// `text` with every "&" doubled for a Qt menu item.
std::string menuLabel(const std::string& text);

}  // namespace kestrova
