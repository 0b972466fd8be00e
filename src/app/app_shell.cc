/*
 * Builds what the owner sees on the desktop and connects it to the program's parts. start() first
 * makes thin controls over pairing, hub, update and window, then hands them as plain pointers to
 * the actions and the pairing alert; the tray follows, and the settings window comes last. The
 * callbacks made here hold plain pointers from parts_, so those components must outlive the shell.
 * News from the rest of the program enters through the small methods at the end, which do nothing
 * until start() has made the object they forward to.
 */
#include "app/app_shell.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QShortcut>
#include <QWindow>
#include <cstdlib>

#include "access/pairing.h"
#include "app/alert_presenter_qt.h"
#include "app/clipboard_writer.h"
#include "app/desktop_notifier_dbus.h"
#include "app/pairing_alert.h"
#include "app/readiness.h"
#include "app/screen_stack.h"
#include "app/settings_model.h"
#include "app/settings_window.h"
#include "app/shell_actions.h"
#include "app/tray_icon_qt.h"
#include "app/tray_model.h"
#include "app/update.h"
#include "app/window_cover.h"
#include "base/log.h"
#include "platform/linux/tray_host.h"
#include "server/hub.h"

namespace kestrova {
namespace {

// The window's picture for the record, once everything had time to draw.
constexpr auto kSnapshotAfter = std::chrono::seconds(5);

// An empty variable counts as unset: KESTROVA_SNAPSHOT="" takes no picture and leaves the window
// cover on. The result points into the process environment, so copy it if it is kept for later.
const char* environment(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

// The settings window as the alerts and actions see it.
class QtWindowControl final : public WindowControl {
 public:
  // Refers to the shell's unique_ptr rather than to the window, because start() makes this control
  // before makeWindow() fills that pointer. Until then, and again once the shell has reset it,
  // exists() is false and the calls below do nothing.
  explicit QtWindowControl(const std::unique_ptr<SettingsWindow>& window) : window_(window) {}

  bool exists() const override { return window_ != nullptr; }

  void show() override {
    if (!window_) return;
    window_->showNormal();
    window_->raise();
    window_->activateWindow();
    // windowHandle() is null for a widget without a native window, hence the check.
    if (QWindow* handle = window_->windowHandle()) handle->requestActivate();
  }

  // Brings the window up without taking the keyboard from what the owner is doing. The attribute
  // is set only around the showing and raising, so that a later show() activates the window as
  // usual.
  void raiseForAttention() override {
    if (!window_) return;
    const bool hidden = !window_->isVisible();
    window_->setAttribute(Qt::WA_ShowWithoutActivating, true);
    // A window that is already visible is left as it is: showNormal() would also undo a maximized
    // state.
    if (hidden || window_->isMinimized()) window_->showNormal();
    window_->raise();
    window_->setAttribute(Qt::WA_ShowWithoutActivating, false);
    QApplication::alert(window_.get());
  }

 private:
  const std::unique_ptr<SettingsWindow>& window_;
};

}  // namespace

AppShell::AppShell(Parts parts) : parts_(std::move(parts)) {}

// The snapshot task captures this shell, so it is cancelled before anything goes. After the
// window, the members go in reverse order of declaration, which takes tray_ away before the model
// and probe it was built on.
AppShell::~AppShell() {
  snapshot_.cancel();
  // The window's sheets answer into the pairing alert and the actions.
  window_.reset();
}

void AppShell::start() {
  clipboard_ = parts_.clipboard;
  // Whoever owns the writer, the copy callbacks below go through clipboard_ alone.
  if (!clipboard_) {
    ownClipboard_ = std::make_unique<QtClipboardWriter>();
    clipboard_ = ownClipboard_.get();
  }
  pairingControl_ = std::make_unique<PairingControlOver>(*parts_.pairing);
  hubControl_ = std::make_unique<HubControlOver>(*parts_.hub);
  updateControl_ = std::make_unique<UpdateControlOver>(*parts_.update);
  windowControl_ = std::make_unique<QtWindowControl>(window_);
  // The parent window is looked up when an alert needs it, as there is none yet at this point.
  alerts_ = std::make_unique<QtAlertPresenter>([this]() -> QWidget* { return window_.get(); });
  // Without a session bus notifier_ stays null: the pairing alert is given no notifier, and no
  // action callback is installed.
  if (QDBusConnection::sessionBus().isConnected()) {
    notifier_ = std::make_unique<DBusDesktopNotifier>(QDBusConnection::sessionBus());
  }

  ShellActions::Parts actions;
  actions.pairing = pairingControl_.get();
  actions.hub = hubControl_.get();
  actions.update = updateControl_.get();
  actions.alerts = alerts_.get();
  actions.window = windowControl_.get();
  actions.model = parts_.model;
  actions.refreshModel = parts_.refreshModel;
  actions.refreshOwnerLink = parts_.refreshOwnerLink;
  actions.quit = [] { QApplication::quit(); };
  actions.copy = [this](const std::string& text, bool ownerOnly) {
    clipboard_->write(text, ownerOnly);
  };
  actions_ = std::make_unique<ShellActions>(std::move(actions));

  PairingAlert::Parts alert;
  alert.pairing = pairingControl_.get();
  alert.alerts = alerts_.get();
  alert.window = windowControl_.get();
  alert.notifier = notifier_.get();
  // Both questions read the current value when asked, so a change after start() is seen without
  // wiring the alert again.
  alert.phoneNotified = [model = parts_.model] { return model->phoneNotified; };
  alert.ownerOnline = [hub = parts_.hub] { return hub->ownerOnline(); };
  pairingAlert_ = std::make_unique<PairingAlert>(*parts_.main, std::move(alert));
  if (notifier_) {
    // Set only now because the callback uses pairingAlert_ without a check.
    notifier_->onAction = [this](std::uint32_t id, const std::string& key) {
      pairingAlert_->actionInvoked(id, key);
    };
  }

  // The tray first, so that a pause shows there at once.
  TrayModel::Parts tray;
  tray.sessionCount = [hub = parts_.hub] { return hub->sessions().size(); };
  tray.devices = [pairing = parts_.pairing] { return pairing->list(); };
  // No value means that no update is on offer.
  tray.availableVersion = [update = parts_.update]() -> std::optional<std::string> {
    if (!update->available()) return std::nullopt;
    return update->available()->version;
  };
  tray.refreshModel = parts_.refreshModel;
  trayModel_ = std::make_unique<TrayModel>(*parts_.main, std::move(tray));
  trayProbe_ = std::make_unique<TrayHostProbe>("");
  QtTray::Actions menu;
  menu.showWindow = [this] { actions_->showWindow(); };
  menu.newCode = [this] { actions_->newCode(); };
  menu.copyLink = [this] { actions_->copyLink(); };
  menu.toggleSharing = [this] { actions_->toggleSharing(); };
  menu.checkForUpdates = [this] { actions_->checkForUpdates(); };
  menu.quit = [this] { actions_->quit(); };
  menu.forgetDevice = [this](std::optional<std::string> id, const std::string& title) {
    actions_->forgetDeviceItem(id, title);
  };
  tray_ = std::make_unique<QtTray>(*trayModel_, *trayProbe_, std::move(menu));
  tray_->start();
  // The tray gets its first contents here by hand; the public methods of the same kind bring only
  // later changes. A shell started while sharing is paused therefore shows the pause at once.
  trayModel_->fillDevicesMenu();
  trayModel_->fillSessions();
  pausedChanged();

  // The model receives its actions and a refresh is requested before the window is built on it.
  actions_->fill(parts_.model->actions);
  parts_.refreshModel();
  makeWindow();
  showWindow();
  startSnapshot();
}

// Makes the window without showing it; start() does that next. The cover comes before the window,
// and only when there is a screen stack to hide frames in.
void AppShell::makeWindow() {
  PaneFacts facts;
  facts.relayHost = parts_.relayHost;
  facts.pushSender = true;
  facts.version = Update::buildVersion();
  SettingsWindow::Hooks hooks;
  // Readiness is switched first and the model's copy second, so that the refresh at the end finds
  // both with the new value.
  hooks.setStayAwake = [this](bool on) {
    parts_.readiness->setStayAwake(on);
    parts_.model->stayAwake = on;
    parts_.refreshModel();
  };
  hooks.copy = [this](const std::string& text, bool ownerOnly) {
    clipboard_->write(text, ownerOnly);
  };
  // Names the pane handed to the window; when unset, the window gets an empty string.
  const char* pane = environment("KESTROVA_PANE");
  // With a snapshot asked for, the window stays in the pictures: the
  // snapshot is the record of what it shows.
  if (parts_.screens && !environment("KESTROVA_SNAPSHOT")) {
    cover_ = std::make_unique<WindowCover>(
        [screens = parts_.screens](std::vector<Rect> frames) {
          screens->setHiddenRects(std::move(frames));
        });
  }
  window_ = std::make_unique<SettingsWindow>(*parts_.model, *parts_.main, *parts_.clock, facts,
                                             std::move(hooks), pane ? pane : "", appIcon());
  // The menu shows these keys; they act while the window has the focus.
  auto* quit = new QShortcut(QKeySequence("Ctrl+Q"), window_.get());
  QObject::connect(quit, &QShortcut::activated, [this] { actions_->quit(); });
  auto* open = new QShortcut(QKeySequence("Ctrl+,"), window_.get());
  QObject::connect(open, &QShortcut::activated, [this] { actions_->showWindow(); });
}

// Takes one picture after the delay, if a path was given. The path is copied into the task, and a
// window or screen that is gone by then ends it quietly.
void AppShell::startSnapshot() {
  const char* path = environment("KESTROVA_SNAPSHOT");
  if (!path) return;
  snapshot_ = parts_.main->postDelayed(kSnapshotAfter, [this, where = std::string(path)] {
    if (!window_) return;
    QScreen* screen = window_->screen();
    if (!screen) return;
    const QRect frame = window_->frameGeometry();
    // The frame with its title bar, taken from the screen as it shows.
    const QPixmap picture =
        screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    // A grab that yields nothing and a file that cannot be written are logged alike; there is no
    // second try.
    if (picture.isNull() || !picture.save(QString::fromStdString(where), "PNG")) {
      logSystem("Kestrova could not save the window's snapshot to " + where);
    }
  });
}

// Harmless before start(), and also before the window exists, since the control checks for that
// itself.
void AppShell::showWindow() {
  if (windowControl_) windowControl_->show();
}

void AppShell::pairingRequest(const std::string& id, const std::string& name, bool renew) {
  if (pairingAlert_) pairingAlert_->request(id, name, renew);
}

void AppShell::pairingDecided(const std::string& id) {
  if (pairingAlert_) pairingAlert_->onDecided(id);
}

void AppShell::devicesChanged() {
  if (trayModel_) trayModel_->fillDevicesMenu();
}

// Asks the hub for the state instead of being told it, so repeated calls simply paint the current
// one again.
void AppShell::pausedChanged() {
  if (trayModel_) trayModel_->paintSharing(parts_.hub->paused());
}

void AppShell::fillSessions() {
  if (trayModel_) trayModel_->fillSessions();
}

void AppShell::updateChanged() {
  if (trayModel_) trayModel_->showUpdate();
}

}  // namespace kestrova
