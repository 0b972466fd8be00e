#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "access/pairing.h"
#include "base/clock.h"
#include "base/geometry.h"
#include "base/preferences.h"
#include "base/sequence.h"
#include "server/video_fanout.h"
#include "server/web_client.h"

namespace kestrova {

// One connected viewer as the menu and the settings window list it.
struct Session {
  std::string name;
  std::optional<std::string> deviceID;
  bool sharedLink = false;
  bool owner = false;
  bool viaRelay = false;
  WallTime since;
  std::shared_ptr<WebClient> client;
};

// The front app as the opening message names it.
struct FrontAppInfo {
  long long pid = 0;
  std::string app;
  std::string window;
};

// What the opening messages tell a new viewer, supplied by the components
// that know it. Each may be called from any thread; unset ones give the
// defaults (not locked, pointer at the centre, no front app, no clipboard).
struct HelloFacts {
  // Whether plain pages opened on this listen address move to a secure
  // link (SecureBases::redirectFor is not empty).
  std::function<bool(const std::string& listenAddress)> hasSecureBase;
  std::function<std::string()> macName;  // this computer's name; empty when unknown
  std::function<bool()> locked;
  std::function<Point()> cursor;  // the pointer as fractions of captureRect
  std::function<FrontAppInfo()> frontApp;
  std::function<std::optional<std::string>()> clipboardJSON;
  // The link guests open: the relay's public link, or without a relay host
  // the direct link without its key.
  std::function<std::string()> relayLink;
  std::function<bool()> relayConnected;
  std::function<bool()> relayHost;  // a relay host is configured
  std::function<std::string()> vapidKey;
  std::function<Rect()> pictureInset;  // where the content sits in the picture
};

// The number the web page carries; a page seeing another one reloads.
// It is the PAGE_BUILD of screen_logic.js, read by the build.
inline constexpr const char* kPageBuild = KESTROVA_PAGE_BUILD;

// Knows every phone connection: keeps accepted connections alive until they
// close, lists the upgraded viewers, broadcasts to them, stops and resumes
// sharing and disconnects viewers. The lock guards `held_` and `clients_`
// only; nothing is sent or called while it is held.
class Hub : public std::enable_shared_from_this<Hub>, public ViewerList {
 public:
  // `main` is where the `on…` callbacks run; `preferences` keeps
  // "sharingPaused" across restarts and must outlive the hub.
  Hub(std::shared_ptr<Sequence> main, Preferences& preferences, const Clock& clock);

  // Keeps `client` alive until it closes; its close removes it from the hub
  // and reports the viewer count on the main sequence.
  void hold(const std::shared_ptr<WebClient>& client);
  // Makes an upgraded connection a viewer (at most once).
  void add(const std::shared_ptr<WebClient>& client);

  // The registry that names viewers and lists devices; set once at start-up.
  void setPairing(std::shared_ptr<Pairing> pairing) { pairing_ = std::move(pairing); }
  HelloFacts facts;

  // The opening messages for a viewer that has just upgraded, sent as one
  // unit (see WebClient::sendOpening): hello, inset, then for owners the
  // clipboard, pending requests, pair and devices; paused last when paused.
  void sendHello(const std::shared_ptr<WebClient>& client);

  std::size_t clientCount() const;
  std::vector<Session> sessions() const;
  std::vector<std::string> onlineTokens() const;
  bool ownerOnline() const;
  std::size_t heldCount() const;
  std::vector<std::shared_ptr<WebClient>> clients() const;

  // Broadcasts skip connections that are not upgraded.
  void broadcastText(const std::string& text, const WebClient* except = nullptr);
  void broadcastOwners(const std::string& text);
  // As broadcastText (or broadcastOwners), for a text whose latest version
  // alone matters: see WebClient::sendLatest.
  void broadcastLatest(const std::string& kind, const std::string& text,
                       const WebClient* except = nullptr, bool ownersOnly = false);
  // Pages opened over plain HTTP on `listenAddress` (not relayed) move to
  // HTTPS when they receive this; pages on other addresses are left alone.
  void nudgeInsecurePages(const std::string& listenAddress);

  // Sharing. Called on the main sequence; `who` names the source for the log.
  bool paused() const { return paused_.load(); }
  void pause(const std::string& who);
  void resume(const std::string& who = "this computer");

  // Owners get the device list; viewers whose device was removed get
  // {"t":"bye"} and are closed 0.2 s later.
  void broadcastDevices();
  // Viewers whose device is due for its daily check get {"t":"verify"} and
  // are closed 0.3 s later; unknown tokens are left alone.
  void cutStale();

  // Says goodbye and closes the viewer 0.2 s later on its queue.
  void disconnect(const std::shared_ptr<WebClient>& client);
  void disconnectAll();
  // Closes every accepted connection at once, without goodbyes: shutdown.
  void closeAll();

  // The `pair` message for owners: the code, its time left, the rotation
  // interval, the relay link and state, and the Web Push key.
  std::string pairJSON(const std::string& code) const;

  // Closes `client` after `delay` on its own queue (timed disconnects).
  static void closeLater(const std::shared_ptr<WebClient>& client, Duration delay);

  // Set by the app shell before the listeners start; run on `main`.
  std::function<void(std::size_t count)> onClientsChanged;
  std::function<void()> onPausedChanged;
  // Set once before the listeners start; runs on the viewer's queue when a
  // viewer is added (the fan-out gives it the last picture).
  std::function<void()> onViewerAdded;

  // The upgraded viewers, for the fan-out.
  std::vector<std::shared_ptr<WebClient>> viewers() const override { return clients(); }

 private:
  void reportCount(std::size_t count);
  void notifyPausedChanged();

  std::shared_ptr<Sequence> main_;
  Preferences& preferences_;
  const Clock& clock_;
  std::shared_ptr<Pairing> pairing_;
  std::atomic<bool> paused_;
  mutable std::mutex lock_;
  std::unordered_map<const WebClient*, std::shared_ptr<WebClient>> held_;
  std::vector<std::shared_ptr<WebClient>> clients_;
};

}  // namespace kestrova
