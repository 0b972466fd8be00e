#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/preferences.h"
#include "base/sequence.h"
#include "control/event_poster.h"
#include "notify/http_client.h"
#include "reach/relay_identity.h"
#include "reach/relay_socket.h"
#include "server/phone_server.h"
#include "server/relayed_peers.h"
#include "server/secure_bases.h"
#include "server/transport.h"

namespace kestrova {

class ClipboardSink;
class Control;
class Hub;
class VideoFanout;
class MessageDispatch;
class Pairing;
class PhoneServer;
class APNs;
class Push;
class PushKey;
class Relay;
class RegistryCommands;
class Routes;
class ThreadSequence;

// Everything a phone talks to, created and wired together: the registry, the
// hub, the message dispatch, the routes and the listeners, with the relay
// identity and the push key they announce. Free of the desktop toolkit, so
// tests run the same wiring as the program. Lives on the main sequence.
class PhoneStack {
 public:
  struct Environment {
    std::string supportFolder;
    std::shared_ptr<Sequence> main;
    // Makes connection queues and the registry's background sequence.
    std::function<std::shared_ptr<Sequence>()> makeStrand;
    Transport* transport = nullptr;
    Preferences* preferences = nullptr;
    const Clock* clock = nullptr;
    std::string relayHost;
    std::string macName;
    std::uint16_t relayPort = kRelayLocalPort;
    // Where viewers' input goes; without one, input messages are dropped.
    // Must outlive the stack.
    EventPoster* poster = nullptr;
    // Where input is posted, with the pauses between key halves; without
    // one, a thread of the stack's own, ended by `stop`.
    std::shared_ptr<Sequence> typing;
    // Where viewers' clipboard text goes; without one it is dropped. Must
    // outlive the stack.
    ClipboardSink* clipboard = nullptr;
    // Where viewers' file messages go; without one they are dropped. Must
    // outlive the stack.
    FileReceiver* files = nullptr;
    // Makes the WebSocket to the relay; without one the relay stays off.
    std::function<std::shared_ptr<RelaySocket>()> makeRelaySocket;
    // Sends owner devices a notification of each pairing request; without
    // one nothing is sent.
    std::shared_ptr<HttpClient> http;
    // The operator's e-mail address for the push services.
    std::string pushContact;
    // The APNs hosts, production first; empty: this build's.
    std::vector<std::string> apnsHosts;
    // Passed to every push request (tests send them to loopback).
    HttpOptions pushHttp;
  };

  explicit PhoneStack(Environment env);
  ~PhoneStack();

  // Loads the registry, relay identity and push key and wires the callbacks.
  void load();
  // The link guests are given is the relay's; without a relay host it is
  // `direct` (the owner's direct link) without its key. Before `listen`.
  void setDirectLink(const std::string& direct);
  // Starts the listeners on `addresses` at `port` (and the relay's loopback
  // listener); the error is logged and returned.
  std::optional<NetError> listen(const std::vector<std::string>& addresses, std::uint16_t port);
  // Cuts off viewers whose daily check is due, every 60 s on the main sequence.
  void startStaleSweep();
  // Connects the relay (after `listen`): phones away from home reach the
  // loopback listener through it. Nothing without a usable relay host.
  void startRelay();
  // The relay connection is up.
  bool relayUp() const;
  // Closes the listeners and connections and drops queued input; returns
  // once the stack's own typing thread has finished the key in hand.
  void stop();

  const std::shared_ptr<Hub>& hub() const { return hub_; }
  const std::shared_ptr<VideoFanout>& fanout() const { return fanout_; }
  const std::shared_ptr<Pairing>& pairing() const { return pairing_; }
  // None without an event poster.
  Control* control() const { return control_.get(); }
  // Whether the iPhone app's push targets are sent to (an APNs provider key
  // is configured).
  bool apnsConfigured() const;
  // Where input is posted; none without an event poster.
  const std::shared_ptr<Sequence>& typing() const { return env_.typing; }
  PhoneServer& server() { return *server_; }
  const RelayIdentity& relay() const { return relay_; }

  // Called when the registry's devices change, after the hub was told.
  std::function<void()> onDevicesChanged;
  // Called on the main sequence when a pairing request arrives (before
  // owners are told), the code changes or a request was answered (after).
  std::function<void()> onPairingChanged;
  // A pairing request arrived, after owners were told; on the main sequence.
  std::function<void(const std::string& id, const std::string& name, bool renew)> onRequest;
  // Request `id` was answered somewhere, after owners were told.
  std::function<void(const std::string& id)> onDecided;
  // The relay connection came up or went down, before owners are told; on
  // the main sequence.
  std::function<void()> onRelayChanged;

 private:
  void wire();
  void startPush();

  Environment env_;
  RelayIdentity relay_;
  // The relay client records the phone behind each stream; the server reads it.
  std::shared_ptr<RelayedPeers> relayedPeers_ = std::make_shared<RelayedPeers>();
  // The secure link of each address with a TLS listener; the routes and the
  // hub read it, the server writes it.
  std::shared_ptr<SecureBases> secureBases_ = std::make_shared<SecureBases>();
  std::shared_ptr<Relay> relayClient_;
  std::shared_ptr<Hub> hub_;
  std::shared_ptr<VideoFanout> fanout_;
  std::shared_ptr<Pairing> pairing_;
  std::shared_ptr<PushKey> pushKey_;
  // The link the iPhone app's alerts carry, read by the APNs sender on any
  // thread.
  struct SharedLink {
    std::mutex mutex;
    std::string link;
  };
  std::shared_ptr<SharedLink> pushLink_ = std::make_shared<SharedLink>();
  std::shared_ptr<APNs> apns_;
  std::shared_ptr<Push> push_;
  std::unique_ptr<RegistryCommands> ownerCommands_;
  std::shared_ptr<ThreadSequence> ownTyping_;
  std::shared_ptr<Control> control_;
  std::shared_ptr<MessageDispatch> dispatch_;
  std::shared_ptr<Routes> routes_;
  std::unique_ptr<PhoneServer> server_;
  DelayedTask sweep_;
};

}  // namespace kestrova
