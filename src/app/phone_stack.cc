/*
 * Builds the phone-facing services in dependency order and joins them with callbacks. `load`
 * creates the registry, relay identity, push senders, control, dispatch, routes and server;
 * `listen` then opens the listeners, and `startRelay` needs the port they provide. Registry events
 * go through `wire` to the owners' connections and to the stack's own callbacks. The callbacks
 * mostly hold the hub and other services weakly, while the link, relayed peers and secure bases
 * are shared objects, read when needed. `stop` takes it down again, and the destructor calls it.
 */
#include "app/phone_stack.h"

#include <chrono>

#include "access/pairing.h"
#include "access/webauthn.h"
#include "base/log.h"
#include "base/thread_sequence.h"
#include "control/control.h"
#include "notify/apns.h"
#include "notify/push.h"
#include "notify/push_key.h"
#include "reach/relay.h"
#include "server/hub.h"
#include "server/message_dispatch.h"
#include "server/phone_server.h"
#include "server/registry_commands.h"
#include "server/routes.h"
#include "server/verify_endpoints.h"
#include "server/viewer_messages.h"

namespace kestrova {

using namespace std::chrono_literals;

namespace {

// "https://host" of "https://host/m/id/".
std::string originOf(const std::string& url) {
  auto scheme = url.find("://");
  if (scheme == std::string::npos) return "";
  return url.substr(0, url.find('/', scheme + 3));
}

}  // namespace

// The environment is moved in first, so the hub and the fanout must read `env_`: the parameter is
// already emptied.
PhoneStack::PhoneStack(Environment env)
    : env_(std::move(env)),
      hub_(std::make_shared<Hub>(env_.main, *env_.preferences, *env_.clock)),
      fanout_(std::make_shared<VideoFanout>(hub_, env_.main, *env_.clock)) {}

PhoneStack::~PhoneStack() { stop(); }

void PhoneStack::load() {
  pairing_ = Pairing::create(env_.supportFolder, env_.main, env_.makeStrand(), *env_.clock);
  std::weak_ptr<Hub> weakHub = hub_;
  pairing_->onlineTokens = [weakHub] {
    auto hub = weakHub.lock();
    return hub ? hub->onlineTokens() : std::vector<std::string>{};
  };
  // The callbacks are in place before the registry loads, so that anything it reports while
  // loading has a receiver.
  wire();
  pairing_->load();
  relay_ = RelayIdentity::load(env_.supportFolder, env_.relayHost);
  pushKey_ = PushKey::loadOrCreate(env_.supportFolder + "/push-key");
  // Needs the registry and the push key from above. The link may still be empty here, because the
  // sender reads it from `pushLink_` later.
  startPush();

  hub_->setPairing(pairing_);
  hub_->facts.macName = [name = env_.macName] { return name; };
  // Gives the link facts a value from the start: the relay's link when the relay is usable,
  // otherwise an empty one until the caller passes the direct link.
  setDirectLink("");
  // Without a push key the hub announces an empty key.
  hub_->facts.vapidKey = [key = pushKey_ ? pushKey_->publicKey() : ""] { return key; };
  std::weak_ptr<VideoFanout> weakFanout = fanout_;
  hub_->facts.pictureInset = [weakFanout] {
    auto fanout = weakFanout.lock();
    return fanout ? fanout->pictureInset() : Rect{0, 0, 1, 1};
  };
  hub_->onViewerAdded = [weakFanout] {
    if (auto fanout = weakFanout.lock()) fanout->viewerAdded();
  };

  ownerCommands_ = std::make_unique<RegistryCommands>(pairing_);
  MessageDispatch::Targets targets;
  targets.owner = ownerCommands_.get();
  targets.video = fanout_.get();
  targets.clipboard = env_.clipboard;
  targets.files = env_.files;
  targets.paused = [weakHub] {
    auto hub = weakHub.lock();
    return hub && hub->paused();
  };
  targets.resume = [weakHub](const std::string& who) {
    if (auto hub = weakHub.lock()) hub->resume(who);
  };
  if (env_.poster) {
    // The stack's own thread is remembered apart from `env_.typing`, so that `stop` ends only a
    // thread made here and leaves a caller's sequence running. Storing it in `env_.typing` as well
    // lets `typing()` return whichever is in use.
    if (!env_.typing) {
      ownTyping_ = std::make_shared<ThreadSequence>("kestrova.keytyper");
      env_.typing = ownTyping_;
    }
    std::weak_ptr<VideoFanout> weakFanout = fanout_;
    control_ = Control::create(env_.main, env_.typing, *env_.poster, [weakFanout] {
      auto fanout = weakFanout.lock();
      return fanout ? fanout->captureRect() : Rect{};
    });
    targets.input = control_.get();
  }
  dispatch_ = std::make_shared<MessageDispatch>(targets, env_.main);
  fanout_->startRateControl();

  Routes::Dependencies routes;
  routes.hub = hub_;
  routes.pairing = pairing_;
  routes.dispatch = dispatch_;
  routes.clock = env_.clock;
  routes.macName = [name = env_.macName] { return name; };
  if (relay_.usable()) routes.relayOrigin = originOf(relay_.publicURL());
  // The lookup runs on each call against the object the server also holds, so bases recorded after
  // this wiring are found. An empty answer means the address has none, which is what
  // `hasSecureBase` tests.
  routes.secureBase = [bases = secureBases_](const std::string& address) {
    return bases->redirectFor(address);
  };
  hub_->facts.hasSecureBase = [bases = secureBases_](const std::string& address) {
    return !bases->redirectFor(address).empty();
  };
  routes.verifyPage = [computerName = env_.macName](bool owner, const std::string& name) {
    return VerifyEndpoints::page(computerName, owner, name);
  };
  // Owned only by the `verify` callback below, so it lives as long as a copy of that callback
  // does.
  auto checkIn =
      std::make_shared<VerifyEndpoints>(pairing_, std::make_shared<WebAuthn>(*env_.clock));
  routes.verify = [checkIn](const std::shared_ptr<WebClient>& client, const HttpRequest& request,
                            const Bytes& body, const PairedDevice& device) {
    checkIn->verify(client, request, body, device);
  };
  routes_ = std::make_shared<Routes>(routes);

  PhoneServer::Dependencies deps;
  deps.transport = env_.transport;
  deps.hub = hub_;
  deps.handler = routes_;
  deps.makeQueue = env_.makeStrand;
  deps.clock = env_.clock;
  deps.relayPort = env_.relayPort;
  deps.relayedPeers = relayedPeers_;
  deps.secureBases = secureBases_;
  server_ = std::make_unique<PhoneServer>(std::move(deps));
}

void PhoneStack::wire() {
  // Weak, so that the registry's callbacks do not keep the hub alive; the stack's own callbacks
  // still run when the hub is gone.
  std::weak_ptr<Hub> weakHub = hub_;
  pairing_->onRequest = [this, weakHub](const std::string& id, const std::string& name,
                                        bool renew) {
    if (onPairingChanged) onPairingChanged();
    if (auto hub = weakHub.lock()) {
      hub->broadcastOwners(ViewerMessages::pairreq(id, name, renew));
    }
    if (onRequest) onRequest(id, name, renew);
  };
  pairing_->onCodeChanged = [this, weakHub](const std::string& code) {
    if (onPairingChanged) onPairingChanged();
    // Uses the code passed in, while the relay's change callback has to ask the registry for the
    // current one.
    if (auto hub = weakHub.lock()) hub->broadcastOwners(hub->pairJSON(code));
  };
  pairing_->onDecided = [this, weakHub](const std::string& id) {
    if (auto hub = weakHub.lock()) hub->broadcastOwners(ViewerMessages::pairdone(id));
    if (onPairingChanged) onPairingChanged();
    if (onDecided) onDecided(id);
  };
  pairing_->onDevicesChanged = [this, weakHub] {
    if (auto hub = weakHub.lock()) hub->broadcastDevices();
    if (onDevicesChanged) onDevicesChanged();
  };
}

void PhoneStack::setDirectLink(const std::string& direct) {
  const bool host = relay_.usable();
  // The key is cut off at "?k=": "host/?k=abc" becomes "host/". A link without that mark is kept
  // whole, since `substr` accepts the not-found position as its length.
  const std::string link = host ? relay_.publicURL() : direct.substr(0, direct.find("?k="));
  hub_->facts.relayLink = [link] { return link; };
  {
    // Only this copy needs the lock, because the APNs sender may read it on another thread; the
    // hub's fact carries its own copy of the text.
    std::lock_guard lock(pushLink_->mutex);
    pushLink_->link = link;
  }
  hub_->facts.relayHost = [host] { return host; };
}

std::optional<NetError> PhoneStack::listen(const std::vector<std::string>& addresses,
                                           std::uint16_t port) {
  auto error = server_->start(addresses, port);
  if (error) logSystem("Kestrova could not listen: " + error->description);
  return error;
}

void PhoneStack::startRelay() {
  // A second call changes nothing once a client exists. A relay port of 0 leaves the client no
  // local listener to connect to, hence the call after `listen`.
  if (relayClient_ || !env_.makeRelaySocket || !relay_.usable() || server_->relayPort() == 0)
    return;
  Relay::Parts parts;
  parts.identity = relay_;
  parts.localPort = server_->relayPort();
  parts.queue = env_.makeStrand();
  parts.main = env_.main;
  parts.clock = env_.clock;
  parts.transport = env_.transport;
  parts.makeSocket = env_.makeRelaySocket;
  parts.peers = relayedPeers_;
  relayClient_ = std::make_shared<Relay>(std::move(parts));
  std::weak_ptr<Hub> weakHub = hub_;
  std::weak_ptr<Pairing> weakPairing = pairing_;
  // The new state itself is ignored: owners are sent the whole pairing message again, built from
  // the hub's current facts.
  relayClient_->onChange = [this, weakHub, weakPairing](bool) {
    if (onRelayChanged) onRelayChanged();
    auto hub = weakHub.lock();
    auto pairing = weakPairing.lock();
    if (hub && pairing) hub->broadcastOwners(hub->pairJSON(pairing->code()));
  };
  std::weak_ptr<Relay> weakRelay = relayClient_;
  // Weak, so that the hub's fact does not keep the relay client alive; without a client it reads
  // as not connected.
  hub_->facts.relayConnected = [weakRelay] {
    auto relay = weakRelay.lock();
    return relay && relay->connected();
  };
  relayClient_->start();
}

bool PhoneStack::apnsConfigured() const { return apns_ && apns_->configured(); }

// Each pairing request and renewal reaches the owner devices' push targets;
// the registry hands them over on the submitting connection's sequence.
void PhoneStack::startPush() {
  // When this returns early `apns_` stays empty, so `apnsConfigured` is false, and the registry
  // gets no `notify` hook.
  if (!env_.http || !pushKey_) return;
  APNs::Settings apns;
  // An empty list leaves the default hosts in the settings untouched.
  if (!env_.apnsHosts.empty()) apns.hosts = env_.apnsHosts;
  // Reads the link at the time of the call, so a later `setDirectLink` takes effect. The captured
  // pointer keeps the mutex and text alive even if the stack goes first.
  apns.link = [link = pushLink_] {
    std::lock_guard lock(link->mutex);
    return link->link;
  };
  apns.http = env_.pushHttp;
  apns_ = std::make_shared<APNs>(env_.supportFolder, env_.http, *env_.clock, env_.makeStrand(),
                                 std::move(apns));
  Push::Settings settings;
  settings.computerName = env_.macName;
  settings.contact = env_.pushContact;
  settings.http = env_.pushHttp;
  std::weak_ptr<Pairing> weakPairing = pairing_;
  push_ = std::make_shared<Push>(
      pushKey_, env_.http,
      [weakPairing](const std::string& endpoint) {
        if (auto pairing = weakPairing.lock()) pairing->dropPush(endpoint);
      },
      apns_.get(), *env_.clock, env_.makeStrand(), std::move(settings));
  std::weak_ptr<Push> weakPush = push_;
  // The sender calls the APNs sender it was given: the hook keeps that
  // alive for as long as it may run.
  pairing_->notify = [weakPush, apns = apns_](std::vector<PushSubscription> targets,
                                              const std::string& id, const std::string& name,
                                              bool renew) {
    if (auto push = weakPush.lock()) push->notify(targets, id, name, renew);
  };
}

bool PhoneStack::relayUp() const { return relayClient_ && relayClient_->connected(); }

void PhoneStack::startStaleSweep() {
  std::weak_ptr<Hub> weakHub = hub_;
  // Each run posts the next one, so the first sweep comes after 60 s and `sweep_` always names the
  // pending task. The task uses `this`, so it must be cancelled before the stack goes.
  sweep_ = env_.main->postDelayed(60s, [this, weakHub] {
    if (auto hub = weakHub.lock()) hub->cutStale();
    startStaleSweep();
  });
}

void PhoneStack::stop() {
  // Cancelled first, since a sweep that ran later would post itself again.
  sweep_.cancel();
  if (relayClient_) relayClient_->stop();
  // Shutting down never waits for typing a viewer queued.
  if (control_) control_->stop();
  if (ownTyping_) ownTyping_->stop();
  // There is no server until `load` has run. The listeners are cancelled before the hub closes its
  // connections, so that new ones are not accepted behind it.
  if (server_) {
    for (const auto& listener : server_->listeners()) listener->cancel();
  }
  // Open connections hold the routes, which hold the hub; closing them
  // breaks that cycle.
  hub_->closeAll();
}

}  // namespace kestrova
