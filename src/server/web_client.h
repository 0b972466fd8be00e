#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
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
#include "server/viewer_stream.h"
#include "server/ws_frame.h"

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
// the WebSocket handshake, frames; owns the send path and the viewer's
// stream. Receive and parsing run on `queue`. The send operations may be called from any
// thread: each frame is one transport send, so frames never interleave.
class WebClient : public std::enable_shared_from_this<WebClient>, public FrameWriter {
 public:
  static constexpr std::size_t kReadMaximum = 1'048'576;

  // Limits against peers that hold connections open or never read. A request
  // (head and body; over TLS the handshake too) must arrive within
  // kRequestTime of the accept. An upgraded connection is pinged every
  // kPingEvery and closed when no pong came for kPongWithin. A connection
  // whose unsent bytes would pass kMaxUnsentBytes is closed; the screen's
  // frames stay far below it through the stream's pacing.
  static constexpr Duration kRequestTime = std::chrono::seconds(10);
  static constexpr Duration kPingEvery = std::chrono::seconds(15);
  static constexpr Duration kPongWithin = std::chrono::seconds(60);
  static constexpr std::size_t kMaxUnsentBytes = 8u << 20;

  // `listenAddress` is the address text of the listener the connection came
  // through (empty for a connection made without one).
  WebClient(std::shared_ptr<Connection> connection, std::shared_ptr<Sequence> queue,
            const Clock& clock, std::shared_ptr<WebClientHandler> handler, bool secure,
            bool viaRelay, std::string listenAddress = {});
  ~WebClient();
  WebClient(const WebClient&) = delete;
  WebClient& operator=(const WebClient&) = delete;

  // Starts the connection on `queue` and arms the first read.
  void start();
  // Replaces kRequestTime for this connection; before `start` only.
  void setRequestTime(Duration limit) { requestTime_ = limit; }
  // Cancels the transport (unless already cancelled) and runs `onClose` at
  // most once. Safe from any thread, any number of times.
  void close();

  void sendRaw(Bytes bytes, std::function<void()> done = nullptr);
  void sendFrame(std::uint8_t opcode, std::string_view payload,
                 std::function<void()> done = nullptr);
  void sendText(std::string_view text);
  // Sends a text that only matters in its latest version (the clipboard):
  // while an earlier one of the same `kind` is not yet written, `text`
  // takes the place of any other waiting behind it, so a sender repeating
  // large texts cannot fill this viewer's queue.
  void sendLatest(const std::string& kind, std::string text);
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
  // Where the phone is, on `queue`: the connection's peer, or for a relayed
  // stream the phone's own address once `phoneOf` has named it.
  Endpoint peer() const { return phone_ ? *phone_ : connection_->remote(); }
  // For a relayed stream: asked once, when the first bytes arrive (the relay
  // client records the phone before it sends any), for the phone behind it.
  void setPhoneSource(std::function<std::optional<Endpoint>()> phoneOf) {
    phoneOf_ = std::move(phoneOf);
  }
  const std::shared_ptr<Sequence>& queue() const { return queue_; }

  // Lines this peer can cause go through here, so a page cannot flood the log.
  LogLimiter& peerLog() { return peerLog_; }

  // Per-connection facts, fixed at acceptance.
  const bool secure;
  const bool viaRelay;
  // Which of this computer's addresses the phone opened: the secure link
  // exists per address, so only pages opened on that one are sent to it.
  const std::string listenAddress;
  const WallTime connectedAt;

  // Set on `queue` while the connection is still HTTP: true once the
  // WebSocket handshake is answered; read anywhere.
  std::atomic<bool> upgraded{false};

  // Who the viewer is. The routes set these on `queue` during the handshake,
  // before the hub learns of the viewer (`setKind` on any request that names
  // the device); everyone else reads them, only after the hub's lock has
  // published them.
  void setToken(std::string token) { token_ = std::move(token); }
  void setOwner(bool owner) { owner_ = owner; }
  void setKind(std::string kind) { kind_ = std::move(kind); }
  const std::string& token() const { return token_; }
  bool owner() const { return owner_; }
  const std::string& kind() const { return kind_; }

  // The screen's frames to this viewer, paced by what it takes; the fan-out
  // feeds it (viewer_stream.h).
  ViewerStream& stream() { return *stream_; }
  const ViewerStream& stream() const { return *stream_; }

  // The stream's frames go out as binary frames on this connection.
  void writeBinary(Bytes payload, std::function<void()> written) override;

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
  bool joinFragments(const FrameScan& scan, Bytes& payload);

  std::shared_ptr<Connection> connection_;
  std::shared_ptr<Sequence> queue_;
  std::shared_ptr<WebClientHandler> handler_;
  std::function<std::optional<Endpoint>()> phoneOf_;
  std::optional<Endpoint> phone_;  // queue only
  Bytes buffer_;
  std::size_t consumed_ = 0;        // bytes at the front of buffer_ already handled
  std::size_t headSearchFrom_ = 0;  // where the blank line search goes on
  bool requestSeen_ = false;        // a whole request arrived (queue only)
  // A fragmented message being received (queue only): its opcode, 0 when
  // none, and its payload so far.
  std::uint8_t fragmentOpcode_ = 0;
  Bytes fragments_;
  Duration requestTime_ = kRequestTime;
  DelayedTask requestTimer_;
  DelayedTask pingTimer_;
  MonoTime lastPongAt_;  // queue only

  const Clock& clock_;
  const std::shared_ptr<ViewerStream> stream_;
  std::string token_;
  bool owner_ = false;
  std::string kind_;

  LogLimiter peerLog_;
  std::atomic<std::size_t> unsent_{0};
  // sendLatest: per kind, whether one is being written and the one waiting.
  struct LatestSlot {
    bool writing = false;
    std::optional<std::string> waiting;
  };
  std::mutex latestLock_;
  std::map<std::string, LatestSlot> latest_;
  void writeLatest(const std::string& kind, std::string text);
  std::mutex openingMutex_;  // held while sending, so held sends keep their order
  bool holding_ = false;
  std::vector<HeldSend> held_;

  std::mutex closeMutex_;
  std::function<void()> onClose_;
  std::shared_ptr<void> keep_;
};

}  // namespace kestrova
