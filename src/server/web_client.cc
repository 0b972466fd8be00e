/*
 * Carries one connection from HTTP to WebSocket frames. Received bytes gather in one buffer, which
 * is parsed as requests until upgraded is set and as frames after that, with the results going to
 * the handler. Outgoing bytes meet in sendRaw and transmit, which keep the order of calls under
 * one mutex and count what is unsent. Read errors, timeouts, protocol errors and failed sends all
 * end in close. Callbacks hold the client weakly, so it must be owned by a std::shared_ptr before
 * start is called.
 */
#include "server/web_client.h"

#include "server/http_head.h"
#include "server/http_response.h"
#include "server/ws_frame.h"

namespace kestrova {

// Members are initialised in the order of their declaration. stream_ must stay declared after
// queue_, which it reads here; the parameter has been moved from by then.
WebClient::WebClient(std::shared_ptr<Connection> connection, std::shared_ptr<Sequence> queue,
                     const Clock& clock, std::shared_ptr<WebClientHandler> handler, bool secure,
                     bool viaRelay, std::string listenAddress)
    : secure(secure),
      viaRelay(viaRelay),
      listenAddress(std::move(listenAddress)),
      connectedAt(clock.wallNow()),
      connection_(std::move(connection)),
      queue_(std::move(queue)),
      handler_(std::move(handler)),
      lastPongAt_(clock.monoNow()),
      clock_(clock),
      stream_(std::make_shared<ViewerStream>(queue_, clock)),
      peerLog_(clock) {}

WebClient::~WebClient() {
  // Nobody can reach this connection any more; make sure the socket goes too.
  if (!connection_->isCancelled()) connection_->cancel();
}

void WebClient::start() {
  std::weak_ptr<WebClient> weak = weak_from_this();
  stream_->setWriter(weak);
  connection_->start(queue_, [weak](ConnectionState state, std::optional<NetError>) {
    if (state == ConnectionState::Ready) return;
    if (auto self = weak.lock()) self->close();
  });
  // A peer that sends only part of a request is closed too, since requestSeen_ is set once the
  // whole request is parsed. The timer covers the first request only.
  requestTimer_ = queue_->postDelayed(requestTime_, [weak] {
    auto self = weak.lock();
    if (self && !self->requestSeen_) self->close();
  });
  armRead();
}

void WebClient::close() {
  // The timers run on `queue` and find the connection cancelled.
  if (!connection_->isCancelled()) connection_->cancel();
  // Both values are swapped out under the lock and used after it. A second call finds them empty,
  // and the callback may call close again without a deadlock. The kept value is released after the
  // callback has run.
  std::function<void()> onClose;
  std::shared_ptr<void> keep;
  {
    std::lock_guard lock(closeMutex_);
    onClose.swap(onClose_);
    keep.swap(keep_);
  }
  if (onClose) onClose();
}

void WebClient::setOnClose(std::function<void()> onClose) {
  std::lock_guard lock(closeMutex_);
  onClose_ = std::move(onClose);
}

void WebClient::keepUntilClosed(std::shared_ptr<void> value) {
  std::lock_guard lock(closeMutex_);
  keep_ = std::move(value);
}

void WebClient::schedulePing() {
  std::weak_ptr<WebClient> weak = weak_from_this();
  // Each run arms the next. With no pong since the upgrade, pings go out at 15, 30 and 45 seconds
  // and the run at 60 closes the connection.
  pingTimer_ = queue_->postDelayed(kPingEvery, [weak] {
    auto self = weak.lock();
    if (!self || self->connection_->isCancelled()) return;
    if (self->clock_.monoNow() - self->lastPongAt_ >= kPongWithin) {
      self->close();
      return;
    }
    self->sendFrame(WsOpcode::kPing, "");
    self->schedulePing();
  });
}

void WebClient::armRead() {
  std::weak_ptr<WebClient> weak = weak_from_this();
  connection_->receive(1, kReadMaximum,
                       [weak](Bytes data, bool complete, std::optional<NetError> error) {
                         if (auto self = weak.lock()) {
                           self->onReceive(std::move(data), complete, std::move(error));
                         }
                       });
}

void WebClient::onReceive(Bytes data, bool complete, std::optional<NetError> error) {
  // Asked before pump, so the handler already gets the phone's address from peer(). Clearing the
  // function keeps it to one call.
  if (phoneOf_ && !data.empty()) {
    phone_ = phoneOf_();
    phoneOf_ = nullptr;
  }
  // The last bytes can arrive together with the end of the stream, so they are handled before the
  // close below.
  if (!data.empty()) {
    buffer_.append(data);
    pump();
  }
  if (error || complete || connection_->isCancelled()) {
    close();
    return;
  }
  armRead();
}

void WebClient::pump() {
  if (!upgraded.load()) {
    if (!pumpHTTP()) return;
    // The pong time dates from the constructor; without a fresh start, a long HTTP phase would
    // count as silence.
    lastPongAt_ = clock_.monoNow();
    schedulePing();
  }
  // Not an else branch: frames may already sit in the buffer right behind the handshake request.
  if (upgraded.load()) pumpFrames();
}

// Handles at most one request; returns true when the frame phase should run.
bool WebClient::pumpHTTP() {
  std::string_view pending(buffer_);
  pending.remove_prefix(consumed_);
  HeadScan scan = scanHttpHead(pending, headSearchFrom_);
  headSearchFrom_ = scan.searchFrom;
  switch (scan.status) {
    case HeadScan::Status::NeedMore:
      return false;
    case HeadScan::Status::Reject:
      buffer_.clear();
      consumed_ = 0;
      close();
      return false;
    case HeadScan::Status::Ready:
      break;
  }
  // Head and body are copied out first, because the erase below invalidates the view they come
  // from.
  std::string header(pending.substr(0, scan.headerSize));
  Bytes body(pending.substr(scan.headerSize, scan.bodySize));
  buffer_.erase(0, consumed_ + scan.headerSize + scan.bodySize);
  consumed_ = 0;
  headSearchFrom_ = 0;
  requestSeen_ = true;
  requestTimer_.cancel();
  handler_->handleHTTP(shared_from_this(), std::move(header), std::move(body));
  // Read after the handler has run, since answering the handshake is what changes it.
  return upgraded.load();
}

void WebClient::pumpFrames() {
  // Frames are taken from an offset and the buffer compacted once, so a read
  // holding many small frames costs linear time.
  while (upgraded.load() && !connection_->isCancelled()) {
    std::string_view pending(buffer_);
    pending.remove_prefix(consumed_);
    FrameScan scan = scanFrame(pending);
    if (scan.status == FrameScan::Status::NeedMore) break;
    if (scan.status == FrameScan::Status::Reject) {
      buffer_.clear();
      consumed_ = 0;
      close();
      return;
    }
    Bytes payload = framePayload(pending, scan);
    consumed_ += scan.frameSize();
    if (scan.opcode == WsOpcode::kPong) lastPongAt_ = clock_.monoNow();
    if (!joinFragments(scan, payload)) {
      buffer_.clear();
      consumed_ = 0;
      close();
      return;
    }
  }
  // Only the unfinished tail stays: after 20 bytes of whole frames and 4 of the next, those 4 move
  // to the front and wait for the next read.
  buffer_.erase(0, consumed_);
  consumed_ = 0;
}

// Hands complete messages on: a fragmented one once its last frame came.
// Control frames may arrive between the fragments. False on a protocol
// error or a message too large.
bool WebClient::joinFragments(const FrameScan& scan, Bytes& payload) {
  const bool data = scan.opcode == WsOpcode::kText || scan.opcode == WsOpcode::kBinary;
  if (scan.opcode == WsOpcode::kContinuation) {
    if (fragmentOpcode_ == 0) return false;
    // scanFrame limits single frames; this applies the same limit to the joined message, which
    // many small fragments could otherwise pass.
    if (fragments_.size() + payload.size() >= kMaxFramePayload) return false;
    fragments_ += payload;
    if (!scan.fin) return true;
    const std::uint8_t opcode = fragmentOpcode_;
    fragmentOpcode_ = 0;
    Bytes message = std::move(fragments_);
    // A moved-from string has no specified content, so it is emptied explicitly.
    fragments_.clear();
    handler_->handleFrame(shared_from_this(), opcode, std::move(message));
    return true;
  }
  if (data && fragmentOpcode_ != 0) return false;
  if (data && !scan.fin) {
    // Continuations carry no type of their own, so the first opcode is kept. Text "Hel" without
    // fin, a ping, then a final "lo" reach the handler as the ping followed by the text "Hello".
    fragmentOpcode_ = scan.opcode;
    fragments_ = std::move(payload);
    return true;
  }
  handler_->handleFrame(shared_from_this(), scan.opcode, std::move(payload));
  return true;
}

void WebClient::sendRaw(Bytes bytes, std::function<void()> done) {
  std::lock_guard lock(openingMutex_);
  if (holding_) {
    // Held bytes enter the unsent count only when transmit takes them.
    held_.push_back({std::move(bytes), std::move(done)});
    return;
  }
  transmit(std::move(bytes), std::move(done));
}

void WebClient::holdForOpening() {
  std::lock_guard lock(openingMutex_);
  holding_ = true;
}

void WebClient::sendOpening(const std::vector<std::string>& texts) {
  // Held to the end, so a send from another thread cannot slip in between the opening texts and
  // the held sends.
  std::lock_guard lock(openingMutex_);
  for (const auto& text : texts) transmit(serializeFrame(WsOpcode::kText, text), nullptr);
  holding_ = false;
  auto held = std::move(held_);
  held_.clear();
  for (auto& send : held) transmit(std::move(send.bytes), std::move(send.done));
}

// Called with openingMutex_ held, so sends keep the order of their calls.
void WebClient::transmit(Bytes bytes, std::function<void()> done) {
  const std::size_t size = bytes.size();
  // fetch_add returns the old value, hence the added size. The limit is 8,388,608: with 8,000,000
  // unsent, a send of 400,000 is refused and its share taken back.
  if (unsent_.fetch_add(size) + size > kMaxUnsentBytes) {
    // A peer that reads nothing must not grow memory; it loses the connection.
    unsent_.fetch_sub(size);
    std::weak_ptr<WebClient> weak = weak_from_this();
    // Posted because openingMutex_ is held here: a close callback that sends would lock it a
    // second time.
    queue_->post([weak] {
      if (auto client = weak.lock()) client->close();
    });
    // Runs although nothing was sent, as ViewerStream's pump stays blocked until its callback
    // comes.
    if (done) queue_->post(std::move(done));
    return;
  }
  std::weak_ptr<WebClient> weak = weak_from_this();
  connection_->send(std::move(bytes),
                    [weak, size, done = std::move(done)](std::optional<NetError> error) {
                      if (auto self = weak.lock()) self->unsent_.fetch_sub(size);
                      if (error) {
                        if (auto self = weak.lock()) {
                          self->queue_->post([weak] {
                            if (auto client = weak.lock()) client->close();
                          });
                        }
                      }
                      // Also runs after an error or once the client is gone, so callers must not
                      // take it as proof of delivery.
                      if (done) done();
                    });
}

void WebClient::sendFrame(std::uint8_t opcode, std::string_view payload,
                          std::function<void()> done) {
  sendRaw(serializeFrame(opcode, payload), std::move(done));
}

void WebClient::sendText(std::string_view text) { sendFrame(WsOpcode::kText, text); }

void WebClient::sendBinary(std::string_view bytes) { sendFrame(WsOpcode::kBinary, bytes); }

void WebClient::sendLatest(const std::string& kind, std::string text) {
  {
    std::lock_guard guard(latestLock_);
    LatestSlot& slot = latest_[kind];
    // If A is being written when B and then C arrive, C replaces B; A's completion sends C, and B
    // is never sent.
    if (slot.writing) {
      slot.waiting = std::move(text);
      return;
    }
    slot.writing = true;
  }
  // Called outside the lock, because the completion callback takes latestLock_ itself.
  writeLatest(kind, std::move(text));
}

void WebClient::writeLatest(const std::string& kind, std::string text) {
  std::weak_ptr<WebClient> weak = weak_from_this();
  sendFrame(WsOpcode::kText, text, [weak, kind] {
    auto self = weak.lock();
    if (!self) return;
    std::optional<std::string> next;
    {
      std::lock_guard guard(self->latestLock_);
      LatestSlot& slot = self->latest_[kind];
      next = std::move(slot.waiting);
      // Moving out of an optional leaves it engaged. Without the reset, the next completion would
      // find a text waiting again.
      slot.waiting.reset();
      // Stays true while a next text exists, so a sendLatest arriving before that write starts
      // still waits its turn.
      slot.writing = next.has_value();
    }
    if (next) self->writeLatest(kind, std::move(*next));
  });
}

void WebClient::reply(std::string_view status, std::string_view json) {
  sendThenClose(HttpResponse::json(status, json));
}

void WebClient::sendThenClose(Bytes bytes) {
  std::weak_ptr<WebClient> weak = weak_from_this();
  // Closing waits for the completion, because close cancels the transport and could cut off the
  // answer.
  sendRaw(std::move(bytes), [weak] {
    if (auto self = weak.lock()) self->close();
  });
}

void WebClient::writeBinary(Bytes payload, std::function<void()> written) {
  sendFrame(2, payload, std::move(written));
}

}  // namespace kestrova
