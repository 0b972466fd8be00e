#pragma once

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/tray_model.h"

namespace kestrova {

class TrayHostProbe;

// The tray icon and its menu, drawn from a TrayModel again after each of its
// changes. Qt picks StatusNotifierItem or XEmbed once, when the first tray
// icon is made, so the icon is made only once a tray host is there; until
// then the probe is asked again every few seconds, and the menu exists
// without an icon. Main thread only; the model and probe outlive it.
class QtTray {
 public:
  struct Actions {
    std::function<void()> showWindow;
    std::function<void()> newCode;
    std::function<void()> copyLink;
    std::function<void()> toggleSharing;
    std::function<void()> checkForUpdates;
    std::function<void()> quit;
    // The device item clicked: its id when the item carries one, and its title.
    std::function<void(std::optional<std::string> id, const std::string& title)> forgetDevice;
  };

  QtTray(TrayModel& model, TrayHostProbe& probe, Actions actions);
  ~QtTray();

  // Looks for a tray host now, and keeps looking until one is found.
  void start();

  QMenu& menu() { return menu_; }
  bool iconShown() const { return icon_ != nullptr; }
  QIcon currentIcon() const { return drawIcon(); }

 private:
  void render();
  void lookForHost();
  QIcon drawIcon() const;

  TrayModel& model_;
  TrayHostProbe& probe_;
  const Actions actions_;
  QMenu menu_;
  QMenu* devicesMenu_ = nullptr;
  QAction* sharingItem_ = nullptr;
  std::unique_ptr<QSystemTrayIcon> icon_;
  QTimer retry_;
  bool saidMissing_ = false;
};

}  // namespace kestrova
