#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/log_limiter.h"
#include "base/sequence.h"
#include "server/transport.h"

namespace kestrova {

class WebClient;

// What a connection does with a complete request or frame: the HTTP routes
// and the message dispatch. Called on the client's queue.
class WebClientHandler {
 public:
  virtual ~WebClientHandler() = default;
  virtual void handleHTTP(const std::shared_ptr<WebClient>& client, std::string header,
                          Bytes body) = 0;
  virtual void handleFrame(const std::shared_ptr<WebClient>& client, std::uint8_t opcode,
                           Bytes payload) = 0;
};

// One accepted phone connection: reads HTTP requests one at a time and, after
// the WebSocket handshake, frames; owns the send path. Receive, parsing and
// the video fields run on `queue`. The send operations may be called from any
// thread: each frame is one transport send, so frames never interleave.
class WebClient : public std::enable_shared_from_this<WebClient> {
 public:
  static constexpr std::size_t kReadMaximum = 1'048'576;

  // Limits against peers that hold connections open or never read. A request
  // (head and body; over TLS the handshake too) must arrive within
  // kRequestTime of the accept. An upgraded connection is pinged every
  // kPingEvery and closed when no pong came for kPongWithin. A connection
  // whose unsent bytes would pass kMaxUnsentBytes is closed; video and JPEG
  // stay far below it through their own pacing.
  static constexpr Duration kRequestTime = std::chrono::seconds(10);
  static constexpr Duration kPingEvery = std::chrono::seconds(15);
  static constexpr Duration kPongWithin = std::chrono::seconds(60);
  static constexpr std::size_t kMaxUnsentBytes = 8u << 20;

  WebClient(std::shared_ptr<Connection> connection, std::shared_ptr<Sequence> queue,
            const Clock& clock, std::shared_ptr<WebClientHandler> handler, bool secure,
            bool viaRelay);
  ~WebClient();
  WebClient(const WebClient&) = delete;
  WebClient& operator=(const WebClient&) = delete;

  // Starts the connection on `queue` and arms the first read.
  void start();
  // Cancels the transport (unless already cancelled) and runs `onClose` at
  // most once. Safe from any thread, any number of times.
  void close();

  void sendRaw(Bytes bytes, std::function<void()> done = nullptr);
  void sendFrame(std::uint8_t opcode, std::string_view payload,
                 std::function<void()> done = nullptr);
  void sendText(std::string_view text);
  void sendBinary(std::string_view bytes);
  // Sends a JSON answer and closes the connection once it is written.
  void reply(std::string_view status, std::string_view json);
  // Sends a complete answer and closes the connection once it is written.
  void sendThenClose(Bytes bytes);

  // Sets the callback that `close` runs once; the hub's `hold` sets it.
  void setOnClose(std::function<void()> onClose);
  // Keeps `value` (an admission slot) until the connection closes.
  void keepUntilClosed(std::shared_ptr<void> value);

  // The opening messages reach a new viewer before anything else: after
  // `holdForOpening`, every other send waits until `sendOpening` has sent
  // `texts`, then follows in call order. The routes call both on `queue`
  // during the handshake, around the hub's `add`.
  void holdForOpening();
  void sendOpening(const std::vector<std::string>& texts);

  // Bytes handed to the transport and not yet written.
  std::size_t unsentBytes() const { return unsent_.load(); }

  Connection& connection() { return *connection_; }
  const std::shared_ptr<Sequence>& queue() const { return queue_; }

  // Lines this peer can cause go through here, so a page cannot flood the log.
  LogLimiter& peerLog() { return peerLog_; }

  // Per-connection facts, fixed at acceptance.
  const bool secure;
  const bool viaRelay;
  const WallTime connectedAt;

  // Written once on `queue` during the handshake, before the hub learns of
  // the viewer; read elsewhere only after the hub's lock has published them.
  std::atomic<bool> upgraded{false};
  std::string token;
  bool owner = false;
  std::string kind;

  // Written by the hub under its lock, read on `queue`.
  std::atomic<bool> wantsVideo{false};

  // Fan-out. Offers, pumps and acknowledgements run on `queue`; these may be
  // called from any thread and hop there. The page acknowledges every binary
  // frame except file chunks; at most one write is outstanding.
  void offerVideo(Bytes packet, bool key);
  void offerFrame(Bytes jpeg);
  void ack();
  void resetVideo();
  // Seconds since the oldest unacknowledged video packet was written, 0 when
  // none is; none until the page has acknowledged video at least once.
  std::optional<double> videoDelay() const;
  // Called when the video queue overflows and a key frame is needed.
  std::function<void()> onKeyFrameNeeded;

  static constexpr std::size_t kVideoQueuePackets = 6;
  static constexpr std::size_t kVideoQueueBytes = 1'500'000;
  // A page that takes video but never acknowledges must not grow memory.
  static constexpr std::size_t kMaxInflight = 256;

  // Video and JPEG state, only touched on `queue`.
  bool writing = false;
  std::optional<Bytes> queuedFrame;
  bool needKey = true;
  std::deque<Bytes> videoQueue;
  std::size_t videoQueued = 0;
  bool acks = false;
  int unacked = 0;
  MonoTime lastAckAt;

 private:
  struct HeldSend {
    Bytes bytes;
    std::function<void()> done;
  };

  void armRead();
  void onReceive(Bytes data, bool complete, std::optional<NetError> error);
  void transmit(Bytes bytes, std::function<void()> done);
  void schedulePing();
  void pump();
  bool pumpHTTP();
  void pumpFrames();
  void pumpVideo();
  void pumpJPEG();
  double mediaNow() const;

  std::shared_ptr<Connection> connection_;
  std::shared_ptr<Sequence> queue_;
  std::shared_ptr<WebClientHandler> handler_;
  Bytes buffer_;
  std::size_t consumed_ = 0;  // bytes at the front of buffer_ already handled
  std::size_t headSearchFrom_ = 0;  // where the blank line search goes on
  bool requestSeen_ = false;        // a whole request arrived (queue only)
  DelayedTask requestTimer_;
  DelayedTask pingTimer_;
  MonoTime lastPongAt_;  // queue only

  const Clock& clock_;
  // Read by rate control on the main sequence, written on `queue`.
  mutable std::mutex inflightMutex_;
  std::deque<double> videoInflight_;
  bool videoAcks_ = false;

  LogLimiter peerLog_;
  std::atomic<std::size_t> unsent_{0};
  std::mutex openingMutex_;  // held while sending, so held sends keep their order
  bool holding_ = false;
  std::vector<HeldSend> held_;

  std::mutex closeMutex_;
  std::function<void()> onClose_;
  std::shared_ptr<void> keep_;
};

}  // namespace kestrova
