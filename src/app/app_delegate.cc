#include "app/app_delegate.h"

#include <unistd.h>

#include <QGuiApplication>
#include <QStandardPaths>

#include <cstdlib>
#include <iostream>

#include "access/pairing.h"
#include "app/app_shell.h"
#include "app/apps_stack.h"
#include "app/clipboard_writer.h"
#include "app/display_checks.h"
#include "app/files_from_viewers.h"
#include "app/https_stack.h"
#include "app/lock_stack.h"
#include "app/phone_stack.h"
#include "app/qt_main_sequence.h"
#include "app/readiness.h"
#include "app/screen_backends.h"
#include "app/screen_stack.h"
#include "app/settings_model.h"
#include "app/settings_sources.h"
#include "app/terminal_qr.h"
#include "app/update.h"
#include "app/url_opener_qt.h"
#include "app/viewer_presence.h"
#include "base/clock.h"
#include "base/io_runtime.h"
#include "base/log.h"
#include "base/random_token.h"
#include "control/control.h"
#include "control/lock_watch.h"
#include "platform/linux/accessibility_atspi.h"
#include "platform/linux/accessibility_bus.h"
#include "platform/linux/accessibility_flag.h"
#include "platform/linux/autostart_entry.h"
#include "platform/linux/desktop_backends.h"
#include "platform/linux/host_name.h"
#include "platform/linux/http_client_curl.h"
#include "platform/linux/interfaces_linux.h"
#include "platform/linux/pasteboard_qt.h"
#include "platform/linux/preferences_qt.h"
#include "platform/linux/relay_socket_beast.h"
#include "platform/linux/single_instance.h"
#include "platform/linux/sleep_inhibitor_logind.h"
#include "platform/linux/tool_runner_posix.h"
#include "platform/linux/transport_asio.h"
#include "screen/screen_grab.h"
#include "server/hub.h"
#include "server/message_dispatch.h"
#include "server/phone_server.h"
#include "server/viewer_services.h"
#include "transfer/clipboard.h"
#include "transfer/files.h"
#include "transfer/transfer_folders.h"

namespace kestrova {
namespace {

// Connections, listeners and background timers share this pool; blocking and
// CPU-heavy work gets threads of its own.
constexpr unsigned kPoolThreads = 2;

// How often the settings model looks at everything again.
constexpr auto kModelRefreshEvery = std::chrono::milliseconds(1500);

// The start-up checks' findings, as the settings model reads them.
class SetupFactsSource final : public SetupSource {
 public:
  // Keeps a reference, so findings written to the facts after the model is built show up at its
  // next refresh.
  explicit SetupFactsSource(const SetupFacts& facts) : facts_(facts) {}
  SetupFacts setup() const override { return facts_; }

 private:
  const SetupFacts& facts_;
};

// The update check's find, as the settings model reads it.
class UpdateVersionSource final : public UpdateSource {
 public:
  explicit UpdateVersionSource(const Update& update) : update_(update) {}
  std::optional<std::string> availableVersion() const override {
    // No update found is reported as an empty optional, so the model can tell it from a version
    // text.
    if (!update_.available()) return std::nullopt;
    return update_.available()->version;
  }

 private:
  const Update& update_;
};

// Readiness's facts, as the settings model reads them.
class ReadinessFactsSource final : public ReadinessSource {
 public:
  explicit ReadinessFactsSource(const Readiness& readiness) : readiness_(readiness) {}
  ReadinessFacts readiness() const override {
    // Filled afresh on each call, so the caller gets a snapshot and holds nothing of Readiness.
    ReadinessFacts facts;
    facts.stayAwake = readiness_.stayAwake();
    facts.awakeHeld = readiness_.awakeHeld();
    facts.awakeProblem = readiness_.awakeProblem();
    facts.autorestart = readiness_.autorestart();
    facts.autorestartReadable = readiness_.autorestartReadable();
    facts.fileVault = readiness_.fileVault();
    facts.hasBattery = readiness_.hasBattery();
    return facts;
  }

 private:
  const Readiness& readiness_;
};

// The display kept on while viewers watch, through readiness.
class ReadinessDisplay final : public DisplayAssertion {
 public:
  explicit ReadinessDisplay(Readiness& readiness) : readiness_(readiness) {}
  void hold() override { readiness_.holdDisplay(true); }
  void release() override { readiness_.holdDisplay(false); }

 private:
  Readiness& readiness_;
};

// Viewers' input as the presence switches it. Input is taken whenever a
// viewer sends some; only letting go of what viewers hold needs the switch.
// The focus reports run while someone watches.
class ControlInput final : public InputSwitch {
 public:
  // Either pointer may be null, and the matching calls then do nothing. `releaseAll` goes to the
  // control, while `start` and `stop` concern only the apps.
  ControlInput(Control* control, Apps* apps) : control_(control), apps_(apps) {}
  void releaseAll() override {
    if (control_) control_->releaseAll();
  }
  void start() override {
    if (apps_) apps_->start();
  }
  void stop() override {
    if (apps_) apps_->stop();
  }

 private:
  Control* const control_;
  Apps* const apps_;
};

// The window's and the tray's copy buttons, through the clipboard sync.
class OwnClipboardWrites final : public ClipboardWriter {
 public:
  explicit OwnClipboardWrites(Clipboard& clipboard) : clipboard_(clipboard) {}
  void write(const std::string& text, bool ownerOnly) override {
    clipboard_.writeOwn(text, ownerOnly);
  }

 private:
  Clipboard& clipboard_;
};

}  // namespace

// Viewers' clipboard text, for the clipboard made once the hub exists.
class ClipboardFromViewers final : public ClipboardSink {
 public:
  void set(const std::string& text, const std::shared_ptr<WebClient>& from) override {
    if (clipboard) clipboard->set(text, from.get());
  }
  // Not owned. It is null until startClipboard sets it and again from the destructor on; text that
  // arrives while it is null is dropped.
  Clipboard* clipboard = nullptr;
};

AppDelegate::AppDelegate(std::string supportFolder)
    : supportFolder_(std::move(supportFolder)),
      preferences_(std::make_unique<QtPreferences>()),
      main_(std::make_shared<QtMainSequence>()),
      io_(std::make_unique<IoRuntime>(kPoolThreads)),
      transport_(std::make_unique<AsioTransport>(io_->context())),
      http_(std::make_shared<CurlHttpClient>()) {
  std::string error;
  if (auto desktop = DesktopBackends::open({}, &error)) {
    desktop_ = std::make_unique<DesktopBackends>(std::move(*desktop));
    if (!desktop_->poster) {
      logSystem("Kestrova cannot control this display: " + desktop_->poster.missing);
    }
  } else {
    logSystem("Kestrova cannot use the display: " + error);
  }
  const DisplayChecks checks = checkDisplay(desktop_.get(), error);
  screenAllowedAtLaunch_ = checks.screenOK;
  setup_.screenProblem = checks.screenProblem;
  accessOK_ = checks.accessOK;
  PhoneStack::Environment env;
  env.supportFolder = supportFolder_;
  env.main = main_;
  env.makeStrand = [io = io_.get()] { return io->makeStrand(); };
  env.transport = transport_.get();
  env.preferences = preferences_.get();
  env.clock = &systemClock();
  env.relayHost = KESTROVA_RELAY_HOST;
  env.macName = computerName();
  env.poster = desktop_ ? desktop_->poster.value.get() : nullptr;
  clipboardSink_ = std::make_unique<ClipboardFromViewers>();
  env.clipboard = clipboardSink_.get();
  env.makeRelaySocket = [io = io_.get()] { return makeBeastRelaySocket(io->context()); };
  filesSink_ = std::make_unique<FilesFromViewers>();
  env.files = filesSink_.get();
  env.http = http_;
  env.pushContact = KESTROVA_PUSH_CONTACT;
  phones_ = std::make_unique<PhoneStack>(std::move(env));
}

AppDelegate::~AppDelegate() {
  // Viewers reach the screen stack through the hub on the pool (key frame
  // requests, decode reports), and connections and timers there call into
  // the hub and server: stop them all before those go. The main sequence
  // runs no more once the event loop has returned.
  modelTimer_.cancel();
  // The window's alerts answer into the components below.
  shell_.reset();
  // Typing at the lock screen ends before the typing thread does.
  if (lock_) lock_->stop();
  phones_->stop();
  io_->stop();
  if (auto* control = phones_->control()) control->setView(nullptr);
  presence_.reset();
  lock_.reset();
  clipboardSink_->clipboard = nullptr;
  clipboard_.reset();
  filesSink_->setFiles(nullptr);
  files_.reset();
  apps_.reset();
  screens_.reset();
}

void AppDelegate::start() {
  showListener_ = std::make_unique<ShowListener>(supportFolder_, [this] { showWindow(); });

  phones_->onDevicesChanged = [this] {
    if (shell_) shell_->devicesChanged();
    refreshOwnerLink();
  };
  phones_->onPairingChanged = [this] { refreshModel(); };
  phones_->onRequest = [this](const std::string& id, const std::string& name, bool renew) {
    if (shell_) shell_->pairingRequest(id, name, renew);
  };
  phones_->onDecided = [this](const std::string& id) {
    if (shell_) shell_->pairingDecided(id);
  };
  phones_->onRelayChanged = [this] { refreshModel(); };
  Update::Settings updateSettings;
  updateSettings.host = Update::buildHost();
  updateSettings.current = Update::buildVersion();
  update_ = Update::create(http_, main_, std::make_shared<QtUrlOpener>(), updateSettings);
  update_->onChange = [this] {
    if (shell_) {
      shell_->updateChanged();
    } else {
      refreshModel();
    }
  };
  update_->start();
  phones_->load();
  startFiles();
  startClipboard();
  startReadiness();
  startModel();
  phones_->startStaleSweep();
  startScreens();
  startApps();
  startLock();
  startPresence();
  if (auto* control = phones_->control()) control->setView(screens_->viewSettings());
  phones_->hub()->onClientsChanged = [this](std::size_t count) { clientsChanged(count); };
  phones_->hub()->onPausedChanged = [this] {
    if (shell_) shell_->pausedChanged();
    clientsChanged(phones_->hub()->clientCount());
    refreshModel();
  };

  startHttps();
  // The listeners wait for the MagicDNS name (at most a few seconds): it is
  // the host of every link.
  https_->findName([this](std::optional<std::string> name) { startListening(name); });
}

void AppDelegate::startHttps() {
  HttpsStack::Environment env;
  env.supportFolder = supportFolder_;
  env.main = main_;
  env.clock = &systemClock();
  env.server = &phones_->server();
  env.runner = std::make_unique<PosixToolRunner>();
  env.viewerCount = [hub = phones_->hub()] { return hub->clientCount(); };
  env.restart = [this] {
    if (apps_) apps_->apps().restartApp();
  };
  https_ = std::make_unique<HttpsStack>(std::move(env));
  https_->onTailscaleLink = [this](const std::string& link) {
    publicURL_ = link;
    printLinks();
    refreshModel();
  };
}

void AppDelegate::startListening(const std::optional<std::string>& magicDNSName) {
  listen_ = chooseListenAddresses(enumerateIPv4Interfaces(), magicDNSName);
  publicURL_ = "http://" + listen_.host + ":" + std::to_string(port_) +
               "/?k=" + phones_->pairing()->ownerToken();
  phones_->setDirectLink(publicURL_);
  startShell();
  if (!phones_->listen(listen_.addresses, port_)) {
    std::string where;
    for (const auto& address : listen_.addresses) {
      where += (where.empty() ? "" : ", ") + address + ":" + std::to_string(port_);
    }
    logSystem("Kestrova is listening on " + where +
              " and 127.0.0.1:" + std::to_string(kRelayLocalPort));
  }
  phones_->startRelay();
  https_->start(listen_, phones_->pairing()->ownerToken());
  // Without a Tailscale address the home link is the direct one; over HTTPS
  // once the home certificate serves.
  if (!https_->homeBase().empty() && listen_.host == https_->homeAddress()) {
    publicURL_ = https_->homeBase() + "/?k=" + phones_->pairing()->ownerToken();
  }
  printLinks();

  const LoginItemState login = installLoginItem(
      runningExecutable(), userConfigFolder(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME")));
  setup_.loginItem = login.on;
  setup_.loginItemProblem = login.problem;
  refreshModel();
  scheduleModelRefresh();
}

// The clipboard is followed from launch, viewers or not: an owner who
// connects later is told the latest text.
void AppDelegate::startClipboard() {
  pasteboard_ = std::make_unique<QtPasteboard>();
  std::shared_ptr<Hub> hub = phones_->hub();
  Clipboard::Parts parts;
  parts.board = pasteboard_.get();
  // A clipboard text can be 800 KB: only the latest waits for each viewer.
  parts.broadcast = [hub](const std::string& text, const WebClient* except) {
    hub->broadcastLatest("clip", text, except);
  };
  parts.broadcastOwners = [hub](const std::string& text) {
    hub->broadcastLatest("clip", text, nullptr, true);
  };
  if (files_) {
    std::weak_ptr<Files> files = files_;
    parts.offerFile = [files](const std::string& path) {
      auto shared = files.lock();
      return shared && shared->offer(path);
    };
    parts.offerImage = [files](Bytes png) {
      if (auto shared = files.lock()) shared->offerImage(std::move(png));
    };
  }
  clipboard_ = std::make_shared<Clipboard>(*main_, std::move(parts));
  clipboardSink_->clipboard = clipboard_.get();
  ownClipboardWrites_ = std::make_unique<OwnClipboardWrites>(*clipboard_);
  hub->facts.clipboardJSON = [weak = std::weak_ptr<Clipboard>(clipboard_)] {
    auto clipboard = weak.lock();
    return clipboard ? clipboard->currentJSON() : std::nullopt;
  };
  clipboard_->start();
}

// Files from viewers go into the XDG download folder, through a partial
// folder on the same file system.
void AppDelegate::startFiles() {
  const std::string downloads =
      QStandardPaths::writableLocation(QStandardPaths::DownloadLocation).toStdString();
  const std::string cache =
      QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation).toStdString();
  auto folders = prepareTransferFolders(downloads, cache);
  if (!folders) {
    logSystem("Kestrova cannot receive files: it cannot use the folder " + downloads);
    return;
  }
  std::shared_ptr<Hub> hub = phones_->hub();
  Files::Parts parts;
  parts.downloads = folders->downloads;
  parts.partial = folders->partial;
  parts.freeSpace = freeBytes;
  parts.broadcast = [hub](const std::string& text) { hub->broadcastText(text); };
  parts.random = systemRandom();
  // A pasted image goes onto the clipboard and is pasted where the user is.
  parts.pasteImage = [main = main_, this](Bytes png) {
    main->post([this, png = std::move(png)] {
      if (!clipboard_) return;
      clipboard_->writeImage(png);
      if (auto* control = phones_->control()) control->handle(pasteKeyPress());
    });
  };
  files_ = std::make_shared<Files>(io_->makeStrand(), systemClock(), std::move(parts));
  filesSink_->setFiles(files_);
  files_->start();
}

void AppDelegate::startReadiness() {
  inhibitor_ = makeLogindSleepInhibitor();
  // Moves the display backend out of `desktop_`. Without one, Readiness is given a null pointer.
  if (desktop_ && desktop_->display) displayPower_ = std::move(desktop_->display.value);
  // Work on a strand runs one piece at a time, though the pool has two threads.
  background_ = io_->makeStrand();
  readiness_ = std::make_unique<Readiness>(*main_, *background_, *preferences_, *inhibitor_,
                                           displayPower_.get(), Readiness::Roots{});
  readiness_->start();
  // The keyboard opens by itself for text fields only through AT-SPI; it is
  // looked at again whenever its bus comes or goes.
  auto checkBus = [this] {
    checkAccessibilityBus(QDBusConnection::sessionBus(), [this](bool up) {
      setup_.accessibilityBus = up;
      refreshModel();
    });
  };
  accessibilityWatch_ =
      std::make_unique<AccessibilityBusWatch>(QDBusConnection::sessionBus(), checkBus);
  // The watch covers later changes, so the state at launch needs a first look of its own. An
  // answer that comes before the model exists is still kept in `setup_`.
  checkBus();
  accessibilityFlag_ = std::make_unique<AccessibilityFlag>(QDBusConnection::sessionBus());
}

void AppDelegate::startModel() {
  viewerSource_ = std::make_unique<HubViewerSource>(*phones_->hub());
  registrySource_ = std::make_unique<PairingRegistrySource>(
      *phones_->pairing(), [this] { return phones_->apnsConfigured(); });
  relaySource_ = std::make_unique<IdentityRelaySource>(phones_->relay(),
                                                       [this] { return phones_->relayUp(); });
  setupSource_ = std::make_unique<SetupFactsSource>(setup_);
  SettingsModel::Sources sources;
  sources.viewers = viewerSource_.get();
  sources.registry = registrySource_.get();
  sources.relay = relaySource_.get();
  sources.setup = setupSource_.get();
  readinessSource_ = std::make_unique<ReadinessFactsSource>(*readiness_);
  sources.readiness = readinessSource_.get();
  updateSource_ = std::make_unique<UpdateVersionSource>(*update_);
  sources.update = updateSource_.get();
  model_ = std::make_unique<SettingsModel>(sources, systemClock(), computerName());
}

bool AppDelegate::screenGranted() const {
  // Permission found at launch settles it. Otherwise a capture that has really happened counts as
  // proof, so the answer can turn true while the program runs; before startScreens there is
  // nothing to ask.
  if (screenAllowedAtLaunch_) return true;
  return screens_ && screens_->grab() && screens_->grab()->hasCaptured();
}

void AppDelegate::refreshModel() {
  // Callbacks can arrive before startModel has run, and then there is nothing to refresh.
  if (model_) model_->refresh(screenGranted(), accessOK_, publicURL_);
}

void AppDelegate::scheduleModelRefresh() {
  // Each run arms the next one, and `modelTimer_` holds the newest, so one cancel ends the chain.
  // The wait begins after the refresh: if that takes 100 ms, two refreshes start about 1600 ms
  // apart.
  modelTimer_ = main_->postDelayed(kModelRefreshEvery, [this] {
    refreshModel();
    scheduleModelRefresh();
  });
}

void AppDelegate::startScreens() {
  ScreenStack::Environment env;
  env.main = main_;
  env.hub = phones_->hub();
  env.fanout = phones_->fanout();
  env.clock = &systemClock();
  // Without a desktop the stack is still built, just with no backends from it, so later steps can
  // use `screens_` without a null test.
  if (desktop_) takeScreenBackends(*desktop_, env);
  screens_ = std::make_unique<ScreenStack>(std::move(env));
}

void AppDelegate::startApps() {
  if (!desktop_ || !desktop_->workspace) {
    // A missing desktop was already logged by the constructor, so only a missing workspace is
    // reported here. In both cases `apps_` stays null, and the presence's input switch then skips
    // starting and stopping them.
    if (desktop_) logSystem("Kestrova cannot list the apps: " + desktop_->workspace.missing);
    return;
  }
  AppsStack::Environment env;
  env.main = main_;
  env.hub = phones_->hub();
  env.fanout = phones_->fanout();
  env.control = phones_->control();
  env.tracker = screens_->tracker();
  env.pointer = screens_->pointer();
  env.workspace = std::move(desktop_->workspace.value);
  env.frontReader = std::move(desktop_->frontReader.value);
  env.accessibility = std::make_unique<AccessibilityAtspi>();
  env.clock = &systemClock();
  apps_ = std::make_unique<AppsStack>(std::move(env));
}

void AppDelegate::refreshOwnerLink() {
  auto cut = publicURL_.find("?k=");
  std::string base = cut == std::string::npos ? publicURL_ : publicURL_.substr(0, cut);
  publicURL_ = base + "?k=" + phones_->pairing()->ownerToken();
  refreshModel();
}

// The owner's links go to the terminal only, never to the log: they carry
// the owner key. Standard output that is no terminal may well be a journal.
void AppDelegate::printLinks() const {
  if (!isatty(STDOUT_FILENO)) return;
  std::string key = phones_->pairing()->ownerToken();
  // A phone cannot open 127.0.0.1; when that is the direct link, the code
  // shows the home-network link instead.
  std::string scannable = publicURL_;
  std::cout << "\nOpen Kestrova on your phone:\n  " << publicURL_ << "\n";
  for (const auto& address : listen_.addresses) {
    if (address != listen_.host && address != "127.0.0.1") {
      std::string home = address == https_->homeAddress()
                             ? https_->homeBase() + "/?k=" + key
                             : "http://" + address + ":" + std::to_string(port_) + "/?k=" + key;
      if (listen_.host == "127.0.0.1" && scannable == publicURL_) scannable = home;
      std::cout << "  " << home << "   (home network)\n";
    }
  }
  if (phones_->relay().usable()) {
    std::cout << "  " << phones_->relay().publicURL() << "?k=" << key << "   (from anywhere)\n";
  }
  std::cout << "\n" << terminalQR(scannable) << std::endl;
}

void AppDelegate::showWindow() {
  // Also called by the show listener, which is set up before the window; without a shell the
  // request is ignored.
  if (shell_) shell_->showWindow();
}

void AppDelegate::startShell() {
  // Widgets need a display; without one the program serves phones only.
  if (QGuiApplication::platformName() == "offscreen" ||
      QGuiApplication::platformName() == "minimal") {
    return;
  }
  AppShell::Parts parts;
  parts.main = main_.get();
  parts.clock = &systemClock();
  parts.model = model_.get();
  parts.pairing = phones_->pairing().get();
  parts.hub = phones_->hub().get();
  parts.update = update_.get();
  parts.readiness = readiness_.get();
  parts.screens = screens_.get();
  parts.relayHost = phones_->relay().usable();
  parts.clipboard = ownClipboardWrites_.get();
  parts.refreshModel = [this] { refreshModel(); };
  parts.refreshOwnerLink = [this] { refreshOwnerLink(); };
  shell_ = std::make_unique<AppShell>(std::move(parts));
  shell_->start();
}

void AppDelegate::clientsChanged(std::size_t count) {
  presence_->clientsChanged(count);
  logCapture("viewers " + std::to_string(count));
}

void AppDelegate::startPresence() {
  hubPresence_ = std::make_unique<HubPresence>(*phones_->hub());
  input_ = std::make_unique<ControlInput>(phones_->control(), apps_ ? &apps_->apps() : nullptr);
  ViewerPresence::Parts parts;
  parts.fillSessions = [this] {
    if (shell_) shell_->fillSessions();
  };
  parts.hub = hubPresence_.get();
  parts.input = input_.get();
  parts.tracking = screens_.get();
  display_ = std::make_unique<ReadinessDisplay>(*readiness_);
  parts.display = display_.get();
  parts.wakeDisplay = [this] { readiness_->wakeDisplay(); };
  parts.updateKeepAwake = [this] { lock_->viewersChanged(); };
  presence_ = std::make_unique<ViewerPresence>(*main_, std::move(parts));
}

void AppDelegate::startLock() {
  LockStack::Environment env;
  env.main = main_.get();
  env.hub = phones_->hub();
  env.tracker = screens_->tracker();
  env.control = phones_->control();
  env.typing = phones_->typing();
  env.poster = desktop_ ? desktop_->poster.value.get() : nullptr;
  if (desktop_) {
    env.state = std::move(desktop_->lock.value);
    env.query = std::move(desktop_->lockQuery.value);
    env.layout = std::move(desktop_->layout.value);
    if (!env.state)
      logSystem("Kestrova cannot tell when the screen is locked: " + desktop_->lock.missing);
  }
  env.wakeDisplay = [this] { readiness_->wakeDisplay(); };
  env.pretendLocked = LockWatch::pretendLockedFromEnvironment();
  lock_ = std::make_unique<LockStack>(std::move(env));
  lock_->start();
}

}  // namespace kestrova
