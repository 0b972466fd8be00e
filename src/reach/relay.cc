#include "reach/relay.h"

#include <algorithm>
#include <utility>

#include "base/log.h"
#include "reach/relay_frame.h"

namespace kestrova {

namespace {

constexpr auto kOpen = static_cast<std::uint8_t>(RelayFrameType::Open);
constexpr auto kData = static_cast<std::uint8_t>(RelayFrameType::Data);
constexpr auto kClose = static_cast<std::uint8_t>(RelayFrameType::Close);

Duration seconds(double s) {
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}

// The relay names the phone in the open frame, as numeric text; anything
// else leaves the stream known only as this computer's loopback peer.
std::optional<Endpoint> phoneAddress(std::string_view text) {
  if (text.empty() || text.size() > 64) return std::nullopt;
  Endpoint phone = Endpoint::parse(std::string(text), 0);
  if (phone.family == Endpoint::Family::Named) return std::nullopt;
  return phone;
}

}  // namespace

Relay::Relay(Parts parts) : parts_(std::move(parts)) {}

Relay::~Relay() {
  pinger_.cancel();
  pongDue_.cancel();
  retry_.cancel();
  if (task_) task_->cancel();
  for (auto& [id, stream] : streams_) {
    forget(stream);
    stream.connection->cancel();
  }
}

void Relay::start() {
  if (!parts_.identity.usable()) return;
  std::weak_ptr<Relay> weak = weak_from_this();
  parts_.queue->post([weak] {
    if (auto self = weak.lock()) self->connect();
  });
  schedulePing();
}

void Relay::stop() {
  pinger_.cancel();
  std::weak_ptr<Relay> weak = weak_from_this();
  parts_.queue->post([weak] {
    auto self = weak.lock();
    if (!self) return;
    self->stopped_ = true;
    self->retry_.cancel();
    self->pongDue_.cancel();
    if (self->task_) self->task_->cancel();
    self->task_.reset();
    auto streams = std::move(self->streams_);
    self->streams_.clear();
    for (auto& [id, stream] : streams) {
      self->forget(stream);
      stream.connection->cancel();
    }
  });
}

// The keep-alive ticks on the main sequence and only asks the queue.
void Relay::schedulePing() {
  std::weak_ptr<Relay> weak = weak_from_this();
  pinger_ = parts_.main->postDelayed(kPingEvery, [weak] {
    auto self = weak.lock();
    if (!self) return;
    self->parts_.queue->post([weak] {
      if (auto self = weak.lock()) self->ping();
    });
    self->schedulePing();
  });
}

// Completions hold the socket weakly: a socket's own callbacks must not
// keep it alive, and one that is gone is no longer the current one anyway.
void Relay::connect() {
  if (stopped_) return;
  auto socket = parts_.makeSocket();
  if (!socket) return;
  task_ = socket;
  std::weak_ptr<Relay> weak = weak_from_this();
  std::weak_ptr<RelaySocket> weakSocket = socket;
  socket->connect(parts_.identity.connectURL(), [weak, weakSocket](std::optional<std::string> error) {
    auto self = weak.lock();
    if (!self) return;
    self->parts_.queue->post([weak, weakSocket, error] {
      auto self = weak.lock();
      auto socket = weakSocket.lock();
      if (!self || !socket || socket != self->task_) return;
      if (error) {
        self->dropped(socket);
        return;
      }
      self->receive(socket);
      socket->ping([weak, weakSocket](std::optional<std::string> error) {
        auto self = weak.lock();
        if (!self) return;
        self->parts_.queue->post([weak, weakSocket, error] {
          auto self = weak.lock();
          auto socket = weakSocket.lock();
          if (!self || !socket || socket != self->task_) return;
          if (error) {
            self->dropped(socket);
            return;
          }
          self->backoff_ = 1.0;
          self->setConnected(true);
        });
      });
    });
  });
}

void Relay::receive(const std::shared_ptr<RelaySocket>& socket) {
  std::weak_ptr<Relay> weak = weak_from_this();
  std::weak_ptr<RelaySocket> weakSocket = socket;
  socket->receive([weak, weakSocket](std::optional<RelaySocket::Message> message,
                                     std::optional<std::string> error) {
    auto self = weak.lock();
    if (!self) return;
    self->parts_.queue->post([weak, weakSocket, message = std::move(message), error]() mutable {
      auto self = weak.lock();
      auto socket = weakSocket.lock();
      if (!self || !socket || socket != self->task_) return;
      if (error || !message) {
        self->dropped(socket);
        return;
      }
      self->backoff_ = 1.0;
      self->setConnected(true);
      if (message->binary) {
        self->handle(message->data);
      } else if (message->data == "pong") {
        self->pongDue_.cancel();
      }
      if (socket == self->task_) self->receive(socket);
    });
  });
}

void Relay::ping() {
  if (!task_) return;
  auto socket = task_;
  socket->send(false, "ping", [](std::optional<std::string>) {});
  pongDue_.cancel();
  std::weak_ptr<Relay> weak = weak_from_this();
  std::weak_ptr<RelaySocket> weakSocket = socket;
  pongDue_ = parts_.queue->postDelayed(kPongWithin, [weak, weakSocket] {
    auto self = weak.lock();
    if (self) self->dropped(weakSocket.lock());
  });
}

void Relay::dropped(const std::shared_ptr<RelaySocket>& socket) {
  if (!socket || socket != task_) return;
  task_.reset();
  // Closing it frees the socket at once, and the relay sees the computer go.
  socket->cancel();
  pongDue_.cancel();
  setConnected(false);
  // The relay connection is gone: no close frames.
  auto streams = std::move(streams_);
  streams_.clear();
  for (auto& [id, stream] : streams) {
    forget(stream);
    stream.connection->cancel();
  }
  const double wait = backoff_;
  backoff_ = std::min(backoff_ * 2, kLongestWait);
  std::weak_ptr<Relay> weak = weak_from_this();
  retry_ = parts_.queue->postDelayed(seconds(wait), [weak] {
    auto self = weak.lock();
    if (self && !self->task_) self->connect();
  });
}

void Relay::handle(const Bytes& message) {
  auto frame = parseRelayFrame(message);
  if (!frame) return;
  switch (frame->type) {
    case kOpen:
      open(frame->stream, frame->payload);
      return;
    case kData:
      if (auto found = streams_.find(frame->stream); found != streams_.end()) {
        Stream& stream = found->second;
        if (stream.ready) {
          stream.connection->send(Bytes(frame->payload), nullptr);
        } else {
          stream.waiting.append(frame->payload);
        }
      }
      return;
    case kClose:
      if (auto found = streams_.find(frame->stream); found != streams_.end()) {
        Stream& stream = found->second;
        auto connection = stream.connection;
        if (!stream.waiting.empty()) connection->send(std::move(stream.waiting), nullptr);
        forget(stream);
        streams_.erase(found);
        // Bytes that came just before the close are still written.
        connection->finish();
      }
      return;
    default:
      return;
  }
}

void Relay::open(std::uint32_t id, std::string_view phone) {
  if (auto found = streams_.find(id); found != streams_.end()) {
    // An open for a stream already open: the earlier connection would stay
    // open for good (a ghost viewer). It ends without a close frame.
    auto earlier = found->second.connection;
    forget(found->second);
    streams_.erase(found);
    earlier->cancel();
  }
  Stream stream;
  stream.phone = phoneAddress(phone);
  if (stream.phone) {
    stream.slot = limits_.admit(*stream.phone);
    if (!stream.slot) {
      send(RelayFrameType::Close, id, {});
      return;
    }
  }
  auto connection = parts_.transport->connect("127.0.0.1", parts_.localPort);
  stream.connection = connection;
  streams_[id] = std::move(stream);
  std::weak_ptr<Relay> weak = weak_from_this();
  std::weak_ptr<Connection> weakConnection = connection;
  connection->start(parts_.queue, [weak, id, weakConnection](ConnectionState state,
                                                              std::optional<NetError>) {
    auto self = weak.lock();
    auto connection = weakConnection.lock();
    if (!self || !connection || !self->isCurrent(id, connection)) return;
    if (state == ConnectionState::Ready) {
      self->ready(id, connection);
      return;
    }
    self->endStream(id, connection);
  });
  read(id, connection);
}

void Relay::ready(std::uint32_t id, const std::shared_ptr<Connection>& connection) {
  Stream& stream = streams_[id];
  stream.ready = true;
  if (parts_.peers && stream.phone) {
    stream.localPort = connection->local().port;
    if (stream.localPort != 0) parts_.peers->add(stream.localPort, *stream.phone);
  }
  if (!stream.waiting.empty()) {
    connection->send(std::move(stream.waiting), nullptr);
    stream.waiting.clear();
  }
}

void Relay::forget(Stream& stream) {
  if (parts_.peers && stream.localPort != 0) parts_.peers->remove(stream.localPort);
  stream.localPort = 0;
  stream.slot.reset();
}

bool Relay::isCurrent(std::uint32_t id, const std::shared_ptr<Connection>& connection) const {
  auto found = streams_.find(id);
  return found != streams_.end() && found->second.connection == connection;
}

void Relay::read(std::uint32_t id, std::shared_ptr<Connection> connection) {
  std::weak_ptr<Relay> weak = weak_from_this();
  std::weak_ptr<Connection> weakConnection = connection;
  connection->receive(1, kReadBytes, [weak, id, weakConnection](Bytes data, bool complete,
                                                                std::optional<NetError> error) {
    auto self = weak.lock();
    auto connection = weakConnection.lock();
    if (!self || !connection || !self->isCurrent(id, connection)) return;
    if (!data.empty()) self->send(RelayFrameType::Data, id, data);
    if (complete || error) {
      self->endStream(id, connection);
      return;
    }
    // A page that never reads what it is sent must not make the socket's
    // queue grow without end.
    if (self->task_ && self->task_->queuedBytes() > kPauseAbove) {
      self->streams_[id].paused = true;
      return;
    }
    self->read(id, connection);
  });
}

void Relay::endStream(std::uint32_t id, const std::shared_ptr<Connection>& connection) {
  if (auto found = streams_.find(id); found != streams_.end()) {
    forget(found->second);
    streams_.erase(found);
  }
  connection->cancel();
  send(RelayFrameType::Close, id, {});
}

void Relay::send(RelayFrameType type, std::uint32_t id, std::string_view payload) {
  if (!task_) return;
  std::weak_ptr<Relay> weak = weak_from_this();
  std::weak_ptr<RelaySocket> weakSocket = task_;
  task_->send(true, buildRelayFrame(type, id, payload), [weak, weakSocket](std::optional<std::string> error) {
    auto self = weak.lock();
    if (!self) return;
    self->parts_.queue->post([weak, weakSocket, error] {
      auto self = weak.lock();
      if (!self) return;
      if (error) {
        self->dropped(weakSocket.lock());
        return;
      }
      self->resumeReads();
    });
  });
}

void Relay::resumeReads() {
  if (!task_ || task_->queuedBytes() >= kResumeBelow) return;
  std::vector<std::pair<std::uint32_t, std::shared_ptr<Connection>>> due;
  for (auto& [id, stream] : streams_) {
    if (!stream.paused) continue;
    stream.paused = false;
    due.emplace_back(id, stream.connection);
  }
  for (auto& [id, connection] : due) read(id, connection);
}

void Relay::setConnected(bool up) {
  if (connected_.exchange(up) == up) return;
  logSystem(up ? "Kestrova relay connected" : "Kestrova relay dropped");
  std::weak_ptr<Relay> weak = weak_from_this();
  parts_.main->post([weak, up] {
    auto self = weak.lock();
    if (self && self->onChange) self->onChange(up);
  });
}

}  // namespace kestrova
