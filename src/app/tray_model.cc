/*
 * Turns sharing, session, device and update news into the texts and counts a tray draws, calling
 * onChanged after each update. Fresh data is pulled through the Parts callbacks. Three methods
 * write the one tooltip and the last wins, except that fillSessions leaves it alone while paused;
 * after a resume, fillSessions has to run to replace the stopped text.
 */
#include "app/tray_model.h"

namespace kestrova {

std::string menuLabel(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '&') out += '&';
  }
  return out;
}

TrayModel::TrayModel(Sequence& main, Parts parts) : main_(main), parts_(std::move(parts)) {}

TrayModel::~TrayModel() { sessionsTimer_.cancel(); }

void TrayModel::paintSharing(bool paused) {
  sharingItem = paused ? "Resume Sharing" : "Stop Sharing";
  pausedIcon = paused;
  if (paused) tooltip = "Kestrova: sharing stopped";
  onChanged();
}

void TrayModel::fillSessions() {
  parts_.refreshModel();
  std::size_t n = parts_.sessionCount();
  badge = static_cast<int>(n);
  // Owners stay connected while sharing is stopped; the tooltip keeps
  // saying that it is stopped, the badge still counts them.
  if (!pausedIcon) {
    tooltip = n > 0 ? "Kestrova: " + std::to_string(n) + " connected" : "Kestrova: nobody connected";
  }
  // Dropping the old timer first keeps at most one pending, whoever called. With nobody connected
  // none is armed, so a later call from outside must start it again.
  sessionsTimer_.cancel();
  sessionsTimer_ = DelayedTask();
  if (n > 0) sessionsTimer_ = main_.postDelayed(kSessionsEvery, [this] { fillSessions(); });
  onChanged();
}

void TrayModel::fillDevicesMenu() {
  devices.clear();
  for (const auto& device : parts_.devices()) {
    DeviceEntry entry;
    entry.id = device.id;
    entry.title = device.owner ? device.name + " (owner)" : device.name;
    entry.label = menuLabel(entry.title);
    entry.tooltip = "Click to remove this device";
    devices.push_back(std::move(entry));
  }
  onChanged();
}

void TrayModel::showUpdate() {
  parts_.refreshModel();
  if (auto version = parts_.availableVersion()) {
    tooltip = "Kestrova " + *version + " is available";
  }
  onChanged();
}

}  // namespace kestrova
