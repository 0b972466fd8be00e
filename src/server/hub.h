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
#include "base/log_limiter.h"
#include "base/preferences.h"
#include "base/sequence.h"
#include "screen/video_sink.h"
#include "server/video_control.h"
#include "server/viewer_services.h"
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
  std::function<bool()> hasSecureBase;
  std::function<std::string()> macName;  // this computer's name; empty when unknown
  std::function<bool()> locked;
  std::function<Point()> cursor;  // the pointer as fractions of captureRect
  std::function<FrontAppInfo()> frontApp;
  std::function<std::optional<std::string>()> clipboardJSON;
  std::function<std::string()> relayLink;
  std::function<bool()> relayConnected;
  std::function<std::string()> vapidKey;
};

// The number the web page carries; a page seeing another one reloads.
inline constexpr const char* kPageBuild = "1794593625";

// Knows every phone connection: keeps accepted connections alive until they
// close, lists the upgraded viewers, broadcasts to them, stops and resumes
// sharing and disconnects viewers. The lock guards `held_` and `clients_`
// only; nothing is sent or called while it is held.
class Hub : public std::enable_shared_from_this<Hub>,
            public VideoOutput,
            public GrabSink,
            public VideoFeedback {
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
  // Pages opened over plain HTTP move to HTTPS when they receive this.
  void nudgeInsecurePages();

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

  // Where the content sits inside the picture.
  Rect pictureInset() const;
  static std::string insetJSON(const Rect& rect);
  // The `pair` message for owners: the code, its time left, the rotation
  // interval, the relay link and state, and the Web Push key.
  std::string pairJSON(const std::string& code) const;
  // The `pairreq` message that tells owners of a request.
  static std::string pairreqJSON(const std::string& id, const std::string& name, bool renew);

  // ---- Video fan-out and rate control ----
  // The encoder and the capture; set once at start-up, may stay unset.
  void setVideoSources(EncoderControl* encoder, CaptureControl* capture);

  // From the encoder: every packet to the video viewers, the stream's
  // description to them when it changes.
  void broadcastVideo(Bytes packet, bool key) override;
  void setVideoConfig(const std::string& vcfg) override;
  // From the capture: JPEG pictures for the other viewers.
  void broadcastFrame(Bytes jpeg) override;
  bool wantsVideo() const override;
  bool wantsJPEG() const override;
  Rect captureRect() const override;
  void setCaptureRect(const Rect& rect) override;
  void setPictureInset(const Rect& rect) override;

  // From the viewers' messages.
  void ack(const std::shared_ptr<WebClient>& viewer) override;
  void noteDecode(long long queueMax, long long decodeMax) override;
  void keyFrameWanted(const std::shared_ptr<WebClient>& viewer) override;
  void setVideo(const std::shared_ptr<WebClient>& viewer, bool on) override;

  // Asks for a key frame now and for the last picture again 0.15 s later.
  void requestKeyFrame();
  // Lowers the bit rate while a video viewer lags and raises it when calm;
  // every 0.25 s on the main sequence once started.
  void adjustRate();
  void startRateControl();

  // Closes `client` after `delay` on its own queue (timed disconnects).
  static void closeLater(const std::shared_ptr<WebClient>& client, Duration delay);

  // Set by the app shell before the listeners start; run on `main`.
  std::function<void(std::size_t count)> onClientsChanged;
  std::function<void()> onPausedChanged;

 private:
  void reportCount(std::size_t count);
  void notifyPausedChanged();

  std::shared_ptr<Sequence> main_;
  Preferences& preferences_;
  const Clock& clock_;
  LogLimiter decodeLog_;
  std::shared_ptr<Pairing> pairing_;
  std::atomic<bool> paused_;
  EncoderControl* encoder_ = nullptr;
  CaptureControl* capture_ = nullptr;
  std::string videoConfig_;  // under lock_
  DelayedTask rateTimer_;
  int calmTicks_ = 0;  // main sequence
  int holdTicks_ = 0;
  std::mutex decodeLock_;  // reports from several viewers at once
  int slowReports_ = 0;
  int calmReports_ = 0;
  mutable std::mutex geometryLock_;
  Rect captureRect_;
  Rect pictureInset_{0, 0, 1, 1};
  mutable std::mutex lock_;
  std::unordered_map<const WebClient*, std::shared_ptr<WebClient>> held_;
  std::vector<std::shared_ptr<WebClient>> clients_;
};

}  // namespace kestrova
