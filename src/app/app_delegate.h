#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/listen_addresses.h"
#include "app/settings_sources.h"
#include "base/sequence.h"
#include "server/phone_server.h"

namespace kestrova {

class AppsStack;
class Clipboard;
class ClipboardFromViewers;
class ClipboardWriter;
class Files;
class HttpsStack;
class FilesFromViewers;
class Pasteboard;
class AppShell;
class AsioTransport;
class SettingsModel;
class ViewerSource;
class RegistrySource;
class RelaySource;
class SetupSource;
class ReadinessSource;
class Readiness;
class SleepInhibitor;
class DisplayPower;
class DisplayAssertion;
class AccessibilityBusWatch;
class AccessibilityFlag;
class UpdateSource;
class Update;
class HttpClient;
class HubPresence;
class LockStack;
class InputSwitch;
class ViewerPresence;
struct DesktopBackends;
class IoRuntime;
class PhoneStack;
class Preferences;
class QtMainSequence;
class ScreenStack;
class ShowListener;

// The program's start-up and wiring. Lives on the main thread for the life
// of the application, after the single-instance claim succeeded.
class AppDelegate {
 public:
  explicit AppDelegate(std::string supportFolder);
  ~AppDelegate();

  void start();

  const ListenChoice& listenChoice() const { return listen_; }
  const std::string& publicURL() const { return publicURL_; }

 private:
  // Hands the display's screen back-ends to a new screen stack; it stays
  // idle without them (or without a display).
  void startScreens();
  void startApps();
  void startClipboard();
  void startFiles();
  // Tracking, input and the display follow the viewers from here on.
  void startPresence();
  // The lock watch and typing at the lock screen.
  void startLock();
  void startHttps();
  // The rest of the start, once the MagicDNS name is known (or known absent).
  void startListening(const std::optional<std::string>& magicDNSName);
  void refreshOwnerLink();
  // Keeping the computer awake, the display for viewers, the power facts.
  void startReadiness();
  void startModel();
  // The settings model looks at everything again.
  void refreshModel();
  void scheduleModelRefresh();
  // Capture works: it opened at launch or has captured since.
  bool screenGranted() const;
  void printLinks() const;
  void showWindow();
  void startShell();
  void clientsChanged(std::size_t count);

  const std::string supportFolder_;
  const std::uint16_t port_ = kPhonePort;
  ListenChoice listen_;
  std::string publicURL_;
  bool screenAllowedAtLaunch_ = false;
  bool accessOK_ = false;
  SetupFacts setup_;

  std::unique_ptr<Preferences> preferences_;
  std::shared_ptr<QtMainSequence> main_;
  std::unique_ptr<IoRuntime> io_;
  std::unique_ptr<AsioTransport> transport_;
  // The program's one HTTP client: the update check and the push senders.
  std::shared_ptr<HttpClient> http_;
  std::shared_ptr<Update> update_;
  std::unique_ptr<SleepInhibitor> inhibitor_;
  std::unique_ptr<DisplayPower> displayPower_;
  std::shared_ptr<Sequence> background_;
  std::unique_ptr<Readiness> readiness_;
  std::unique_ptr<AccessibilityBusWatch> accessibilityWatch_;
  // Asks apps to expose their widgets, so that focused text fields are known.
  std::unique_ptr<AccessibilityFlag> accessibilityFlag_;
  // What is left of this display's back-ends once the screen stack took its
  // own: the event poster the phones use, and the keyboard layout.
  std::unique_ptr<DesktopBackends> desktop_;
  std::unique_ptr<PhoneStack> phones_;
  std::unique_ptr<HttpsStack> https_;
  std::unique_ptr<ScreenStack> screens_;
  std::unique_ptr<AppsStack> apps_;
  std::unique_ptr<ClipboardFromViewers> clipboardSink_;
  std::unique_ptr<Pasteboard> pasteboard_;
  std::shared_ptr<Clipboard> clipboard_;
  std::unique_ptr<ClipboardWriter> ownClipboardWrites_;
  std::unique_ptr<FilesFromViewers> filesSink_;
  std::shared_ptr<Files> files_;
  std::unique_ptr<HubPresence> hubPresence_;
  std::unique_ptr<InputSwitch> input_;
  std::unique_ptr<DisplayAssertion> display_;
  std::unique_ptr<LockStack> lock_;
  std::unique_ptr<ViewerPresence> presence_;
  std::unique_ptr<ShowListener> showListener_;
  std::unique_ptr<ViewerSource> viewerSource_;
  std::unique_ptr<RegistrySource> registrySource_;
  std::unique_ptr<RelaySource> relaySource_;
  std::unique_ptr<SetupSource> setupSource_;
  std::unique_ptr<ReadinessSource> readinessSource_;
  std::unique_ptr<UpdateSource> updateSource_;
  std::unique_ptr<SettingsModel> model_;
  DelayedTask modelTimer_;
  // The tray, the settings window and the alerts; none without a display.
  std::unique_ptr<AppShell> shell_;
};

}  // namespace kestrova
