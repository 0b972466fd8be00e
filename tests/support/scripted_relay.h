#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/bytes.h"

namespace kestrova::test {

// A relay played by the test: a plain WebSocket server (Beast) on 127.0.0.1
// at a free port, on a thread of its own. Every computer that connects is
// accepted at whatever target it asks for; the test takes the connections
// in order with `nextComputer`, then sends to the newest one taken and reads
// what it sent, message by message. WebSocket pings are answered, as any
// WebSocket server does; the text "ping" is not (it is handed to the test).
class ScriptedRelay {
 public:
  struct Message {
    bool binary = false;
    Bytes data;
  };

  ScriptedRelay();
  ~ScriptedRelay();
  ScriptedRelay(const ScriptedRelay&) = delete;
  ScriptedRelay& operator=(const ScriptedRelay&) = delete;

  std::uint16_t port() const;

  // Answer each upgrade request with this HTTP status and close, instead of
  // the 101 (0: accept again). For connections that arrive after the call.
  void refuseWith(int status);
  // Requests read so far, accepted or refused.
  int attempts() const { return attempts_.load(); }

  // The request target of the next computer to connect, once it has; it
  // becomes the one `send`, `next` and `drop` work on. None within `within`.
  std::optional<std::string> nextComputer(std::chrono::milliseconds within = std::chrono::seconds(10));

  // One message to the current computer.
  void send(const Bytes& message, bool binary = true);
  // The current computer's next message, or none when it closed or nothing
  // came within `within`.
  std::optional<Message> next(std::chrono::milliseconds within = std::chrono::seconds(10));
  // The next binary message, skipping text.
  std::optional<Bytes> nextBinary(std::chrono::milliseconds within = std::chrono::seconds(10));
  // Closes the current computer's TCP connection at once, with no
  // WebSocket close.
  void drop();

  struct State;  // the server's insides, in the source file

 private:
  std::unique_ptr<State> state_;
  std::atomic<int> attempts_{0};
};

}  // namespace kestrova::test
