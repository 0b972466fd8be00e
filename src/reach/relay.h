#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/sequence.h"
#include "reach/relay_frame.h"
#include "reach/relay_identity.h"
#include "reach/relay_socket.h"
#include "server/peer_limits.h"
#include "server/relayed_peers.h"
#include "server/transport.h"

namespace kestrova {

// Keeps one WebSocket open to the relay, which hands phones that are away
// from home to this computer as numbered streams inside it: each stream
// becomes a connection to the program's own loopback listener, and bytes
// are copied both ways. Reconnects with a growing wait after any failure
// and notices a silent relay by a "ping" that gets no "pong".
//
// Sequences: all state lives on `queue` ("velmorin.relay"); the pinger runs
// on `main`, which also gets `onChange`. Owned by a std::shared_ptr; queued
// work holds it weakly.
class Relay : public std::enable_shared_from_this<Relay> {
 public:
  static constexpr Duration kPingEvery = std::chrono::seconds(25);
  static constexpr Duration kPongWithin = std::chrono::seconds(10);
  static constexpr double kLongestWait = 60.0;  // seconds
  static constexpr std::size_t kReadBytes = 60'000;
  // Reading the loopback connections pauses while this much waits on the
  // relay socket, and resumes below the second figure.
  static constexpr std::size_t kPauseAbove = 4u << 20;
  static constexpr std::size_t kResumeBelow = 1u << 20;

  struct Parts {
    RelayIdentity identity;
    std::uint16_t localPort = 9250;
    std::shared_ptr<Sequence> queue;
    std::shared_ptr<Sequence> main;
    const Clock* clock = nullptr;
    Transport* transport = nullptr;
    std::function<std::shared_ptr<RelaySocket>()> makeSocket;
    // Told the phone behind each stream, when the relay names it; may be null.
    std::shared_ptr<RelayedPeers> peers;
  };

  explicit Relay(Parts parts);
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // Connects and starts the keep-alive; nothing without a usable host.
  void start();
  // Closes the relay socket and every stream for good; on `main`.
  void stop();
  // The relay connection is up. Any sequence.
  bool connected() const { return connected_.load(); }
  // Told on `main` when `connected` changes.
  std::function<void(bool up)> onChange;

  // The wait before the next attempt, in seconds (for tests).
  double backoff() const { return backoff_; }
  std::size_t streamCount() const { return streams_.size(); }

 private:
  struct Stream {
    std::shared_ptr<Connection> connection;
    bool paused = false;  // a read is due once the relay socket drains
    // Until the loopback connection is up and its phone recorded, data
    // frames wait here: the program must know the phone before its request.
    bool ready = false;
    Bytes waiting;
    std::optional<Endpoint> phone;
    std::uint16_t localPort = 0;  // recorded in `peers` under this port
    std::shared_ptr<void> slot;   // the phone's place in `limits_`
  };

  void schedulePing();
  void connect();
  void receive(const std::shared_ptr<RelaySocket>& socket);
  void ping();
  void dropped(const std::shared_ptr<RelaySocket>& socket);
  void handle(const Bytes& message);
  void open(std::uint32_t id, std::string_view phone);
  void ready(std::uint32_t id, const std::shared_ptr<Connection>& connection);
  void forget(Stream& stream);
  void read(std::uint32_t id, std::shared_ptr<Connection> connection);
  void endStream(std::uint32_t id, const std::shared_ptr<Connection>& connection);
  void send(RelayFrameType type, std::uint32_t id, std::string_view payload);
  void resumeReads();
  void setConnected(bool up);
  bool isCurrent(std::uint32_t id, const std::shared_ptr<Connection>& connection) const;

  const Parts parts_;
  std::atomic<bool> connected_{false};
  DelayedTask pinger_;  // main only

  // Queue only.
  std::shared_ptr<RelaySocket> task_;
  std::map<std::uint32_t, Stream> streams_;
  // Open streams per phone address, so one phone cannot take every slot.
  PeerLimits limits_;
  double backoff_ = 1.0;
  bool stopped_ = false;
  DelayedTask pongDue_;
  DelayedTask retry_;
};

}  // namespace kestrova
