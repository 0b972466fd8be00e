/*
 * Tracks the phone connections and fans messages out to them. A connection enters held_ through
 * hold(), joins clients_ through add() once it has upgraded, and leaves both in the close callback
 * that hold() installs. Broadcasts, session lists and goodbyes loop over a copy of clients_ taken
 * under the lock, so viewers may come and go meanwhile. Changes of the viewer count and the paused
 * state are reported by tasks posted to the main sequence. The pairing registry and the facts are
 * read without the lock, so they must be set before viewers arrive.
 */
#include "server/hub.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/log.h"
#include "server/viewer_messages.h"

namespace kestrova {

using namespace std::chrono_literals;

namespace {
constexpr const char* kSharingPaused = "sharingPaused";
}

// The paused state is read back from the preferences, so sharing that was stopped before a restart
// stays stopped.
Hub::Hub(std::shared_ptr<Sequence> main, Preferences& preferences, const Clock& clock)
    : main_(std::move(main)),
      preferences_(preferences),
      clock_(clock),
      paused_(preferences.boolValue(kSharingPaused, false)) {}

void Hub::hold(const std::shared_ptr<WebClient>& client) {
  {
    std::lock_guard guard(lock_);
    held_[client.get()] = client;
  }
  // Weak, because the hub owns the client, which keeps this callback: a strong hub pointer would
  // close an ownership cycle. `identity` serves only as a key and is not dereferenced.
  std::weak_ptr<Hub> weakHub = weak_from_this();
  const WebClient* identity = client.get();
  client->setOnClose([weakHub, identity] {
    auto hub = weakHub.lock();
    if (!hub) return;
    std::shared_ptr<WebClient> last;  // released after the lock
    std::size_t count;
    {
      std::lock_guard guard(hub->lock_);
      auto it = hub->held_.find(identity);
      if (it != hub->held_.end()) {
        last = std::move(it->second);
        hub->held_.erase(it);
      }
      std::erase_if(hub->clients_, [identity](const auto& c) { return c.get() == identity; });
      count = hub->clients_.size();
    }
    hub->reportCount(count);
    // Dropping the last strong reference may destroy the client here; keep it
    // alive until the current task on its queue is done.
    if (last) {
      // The queue is fetched before `last` moves into the task. The task body is empty, as
      // releasing its capture is all it has to do.
      auto queue = last->queue();
      queue->post([last = std::move(last)] {});
    }
  });
}

void Hub::add(const std::shared_ptr<WebClient>& client) {
  std::size_t count;
  {
    std::lock_guard guard(lock_);
    // A second add of the same client leaves the list as it is, yet still reports the count and
    // asks for the last picture.
    if (std::find(clients_.begin(), clients_.end(), client) == clients_.end()) {
      clients_.push_back(client);
    }
    count = clients_.size();
  }
  reportCount(count);
  // A still screen sends no new pictures: the newcomer gets the last one,
  // or it would see nothing until something changes.
  if (onViewerAdded) onViewerAdded();
}

void Hub::reportCount(std::size_t count) {
  std::weak_ptr<Hub> weak = weak_from_this();
  main_->post([weak, count] {
    auto hub = weak.lock();
    if (hub && hub->onClientsChanged) hub->onClientsChanged(count);
  });
}

std::size_t Hub::clientCount() const {
  std::lock_guard guard(lock_);
  return clients_.size();
}

std::size_t Hub::heldCount() const {
  std::lock_guard guard(lock_);
  return held_.size();
}

std::vector<std::shared_ptr<WebClient>> Hub::clients() const {
  std::lock_guard guard(lock_);
  // A copy of the shared pointers: callers loop and send without the lock, and a viewer that
  // closes meanwhile stays a valid object.
  return clients_;
}

void Hub::sendHello(const std::shared_ptr<WebClient>& client) {
  // Only a direct plain-HTTP viewer is told "https", and only if its listen address has a secure
  // link; the others get this program's page build.
  bool https = !client->secure && !client->viaRelay && facts.hasSecureBase &&
               facts.hasSecureBase(client->listenAddress);
  std::string computerName = facts.macName ? facts.macName() : "";
  Point cursor = facts.cursor ? facts.cursor() : Point{0.5, 0.5};
  FrontAppInfo front = facts.frontApp ? facts.frontApp() : FrontAppInfo{};
  bool locked = facts.locked && facts.locked();
  std::vector<std::string> opening;
  ViewerMessages::Hello hello;
  hello.build = https ? "https" : kPageBuild;
  hello.owner = client->owner();
  hello.computer = computerName.empty() ? std::string_view("computer") : computerName;
  hello.locked = locked;
  hello.cursor = cursor;
  hello.pid = front.pid;
  hello.app = front.app;
  hello.window = front.window;
  opening.push_back(ViewerMessages::hello(hello));
  opening.push_back(
      ViewerMessages::inset(facts.pictureInset ? facts.pictureInset() : Rect{0, 0, 1, 1}));
  // Guests get neither the clipboard nor the pairing code and device list.
  if (client->owner()) {
    if (facts.clipboardJSON) {
      if (auto clip = facts.clipboardJSON()) opening.push_back(*clip);
    }
    if (pairing_) {
      for (const auto& request : pairing_->pendingRequests()) {
        opening.push_back(ViewerMessages::pairreq(request.id, request.name, request.renew));
      }
      opening.push_back(pairJSON(pairing_->code()));
      opening.push_back(pairing_->listJSON(client->token()));
    }
  }
  if (paused()) opening.push_back(ViewerMessages::paused());
  client->sendOpening(opening);
}

std::string Hub::pairJSON(const std::string& code) const {
  MonoTime now = clock_.monoNow();
  long long ttl = 0;
  if (pairing_) {
    // An expired code would give a negative time, so it is clamped: 1500 ms left yields 1500, 200
    // ms past expiry yields 0. Without a registry ttl stays 0.
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(pairing_->codeExpires() - now);
    ttl = std::max<long long>(0, left.count());
  }
  long long every =
      std::chrono::duration_cast<std::chrono::milliseconds>(Pairing::rotateEvery).count();
  std::string link = facts.relayLink ? facts.relayLink() : "";
  bool relay = facts.relayConnected && facts.relayConnected();
  std::string vapid = facts.vapidKey ? facts.vapidKey() : "";
  bool relayHost = facts.relayHost && facts.relayHost();
  return ViewerMessages::pair(code, ttl, every, link, relay, vapid, relayHost);
}

std::vector<Session> Hub::sessions() const {
  std::vector<Session> rows;
  for (const auto& client : clients()) {
    Session s;
    s.owner = client->owner();
    s.viaRelay = client->viaRelay;
    s.since = client->connectedAt;
    s.client = client;
    auto device = pairing_ ? pairing_->device(client->token()) : std::nullopt;
    if (!device) {
      s.name = "Unknown device";
    } else {
      s.deviceID = device->id;
      s.sharedLink = device->isOwnerLink();
      // Owner-link rows are named by the client's kind, such as "iPhone (your link)", or "Device
      // (your link)" when the kind is empty.
      s.name = s.sharedLink ? (client->kind().empty() ? "Device" : client->kind()) + " (your link)"
                            : device->name;
    }
    rows.push_back(std::move(s));
  }
  return rows;
}

std::vector<std::string> Hub::onlineTokens() const {
  std::vector<std::string> tokens;
  for (const auto& client : clients()) tokens.push_back(client->token());
  return tokens;
}

bool Hub::ownerOnline() const {
  for (const auto& client : clients()) {
    if (client->owner() && client->upgraded.load()) return true;
  }
  return false;
}

void Hub::broadcastDevices() {
  for (const auto& client : clients()) {
    if (!client->upgraded.load()) continue;
    // The token is checked again at each broadcast, so this is also where a removed device loses
    // its viewers. Without a registry, each upgraded viewer takes the goodbye branch.
    if (pairing_ && pairing_->tokenOK(client->token())) {
      if (client->owner()) client->sendText(pairing_->listJSON(client->token()));
    } else {
      client->sendText(ViewerMessages::bye());
      // The delay leaves time for the goodbye to go out before the close.
      closeLater(client, 200ms);
    }
  }
}

void Hub::cutStale() {
  if (!pairing_) return;
  WallTime now = clock_.wallNow();
  for (const auto& client : clients()) {
    auto device = pairing_->device(client->token());
    if (!device || device->fresh(now)) continue;
    client->sendText(ViewerMessages::verify());
    closeLater(client, 300ms);
  }
}

void Hub::broadcastText(const std::string& text, const WebClient* except) {
  for (const auto& client : clients()) {
    if (client.get() != except && client->upgraded.load()) client->sendText(text);
  }
}

void Hub::broadcastOwners(const std::string& text) {
  for (const auto& client : clients()) {
    if (client->owner() && client->upgraded.load()) client->sendText(text);
  }
}

void Hub::broadcastLatest(const std::string& kind, const std::string& text,
                          const WebClient* except, bool ownersOnly) {
  for (const auto& client : clients()) {
    if (client.get() == except || !client->upgraded.load()) continue;
    if (ownersOnly && !client->owner()) continue;
    client->sendLatest(kind, text);
  }
}

void Hub::closeLater(const std::shared_ptr<WebClient>& client, Duration delay) {
  // Weak, so a pending close does not keep alive a viewer that has gone by itself in the meantime.
  std::weak_ptr<WebClient> weak = client;
  client->queue()->postDelayed(delay, [weak] {
    if (auto c = weak.lock()) c->close();
  });
}

void Hub::pause(const std::string& who) {
  // Stopping twice does nothing: no second log line, goodbye or callback.
  if (paused_.load()) return;
  logCapture("sharing stopped from " + who);
  // Set before the loop, so a sendHello that checks the flag from here on ends with the paused
  // message.
  paused_ = true;
  preferences_.setBool(kSharingPaused, true);
  for (const auto& client : clients()) {
    if (!client->upgraded.load()) continue;
    // Owners stay connected because an owner's "resume" message can start sharing again (see
    // MessageDispatch::handleText).
    if (client->owner()) {
      client->sendText(ViewerMessages::paused());
    } else {
      client->sendText(ViewerMessages::bye("paused"));
      closeLater(client, 200ms);
    }
  }
  notifyPausedChanged();
}

void Hub::resume(const std::string& who) {
  if (!paused_.load()) return;
  logCapture("sharing resumed from " + who);
  paused_ = false;
  preferences_.setBool(kSharingPaused, false);
  broadcastText(ViewerMessages::resumed());
  notifyPausedChanged();
}

void Hub::notifyPausedChanged() {
  std::weak_ptr<Hub> weak = weak_from_this();
  main_->post([weak] {
    auto hub = weak.lock();
    if (hub && hub->onPausedChanged) hub->onPausedChanged();
  });
}

void Hub::disconnect(const std::shared_ptr<WebClient>& client) {
  client->sendText(ViewerMessages::bye("disconnected"));
  closeLater(client, 200ms);
}

void Hub::disconnectAll() {
  for (const auto& client : clients()) disconnect(client);
}

void Hub::closeAll() {
  std::vector<std::shared_ptr<WebClient>> all;
  {
    std::lock_guard guard(lock_);
    // Goes through held_, not clients_, to reach connections that never upgraded too. They are
    // copied first and closed after the lock is released, because the close callback takes lock_
    // itself and erases from held_.
    for (const auto& [identity, client] : held_) all.push_back(client);
  }
  for (const auto& client : all) client->close();
}

void Hub::nudgeInsecurePages(const std::string& listenAddress) {
  for (const auto& client : clients()) {
    if (client->upgraded.load() && !client->secure && !client->viaRelay &&
        client->listenAddress == listenAddress) {
      client->sendText(ViewerMessages::helloHttps());
    }
  }
}

}  // namespace kestrova
