#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/bytes.h"

namespace kestrova {

// The program's WebSocket to the relay. Completions may run on any thread;
// each runs once. Implemented with Beast in platform/linux.
class RelaySocket {
 public:
  // The largest message taken from the relay; a larger one fails the socket.
  static constexpr std::size_t kMaxMessage = 4'194'304;

  struct Message {
    bool binary = false;
    Bytes data;
  };
  using Done = std::function<void(std::optional<std::string> error)>;
  using Received = std::function<void(std::optional<Message> message, std::optional<std::string> error)>;

  virtual ~RelaySocket() = default;
  // Connects and does the WebSocket handshake; `done` once, with the error
  // when it failed.
  virtual void connect(const std::string& url, Done done) = 0;
  // The next message, or an error.
  virtual void receive(Received done) = 0;
  // Sends in call order; `done` once, when written or failed.
  virtual void send(bool binary, Bytes data, Done done) = 0;
  // Bytes handed to `send` and not yet written.
  virtual std::size_t queuedBytes() const = 0;
  // A WebSocket-level ping; `pong` once, with the pong or an error.
  virtual void ping(Done pong) = 0;
  // Ends the socket; idempotent.
  virtual void cancel() = 0;
};

}  // namespace kestrova
