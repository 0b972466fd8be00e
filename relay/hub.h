#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace kestrova::relay {

// A computer's WebSocket as the hub sees it. Calls from the hub never call
// back into the hub before returning.
class ComputerLink {
 public:
  virtual ~ComputerLink() = default;
  virtual void send(Bytes message) = 0;  // one binary message, queued in order
  virtual std::size_t queued() const = 0;  // bytes not yet written
  virtual void close() = 0;               // WebSocket close 1001
};

// A phone's connection, piped bytes. Calls from the hub never call back into
// the hub before returning.
class PhoneLink {
 public:
  virtual ~PhoneLink() = default;
  virtual void write(Bytes bytes) = 0;  // queued in order
  virtual std::size_t queued() const = 0;
  virtual void finish() = 0;  // write what is queued, then close
  virtual void cut() = 0;     // close now
  virtual void setReading(bool reading) = 0;
};

// Phone connections as numbered streams inside their computer's WebSocket.
// One thread. Links are registered here and must stay alive until the hub
// lets go of them (`detach`, `phoneGone`, or the hub ending the stream with
// `finish`/`cut`, after which it never calls that phone again).
class Hub {
 public:
  static constexpr std::size_t kMaxStreams = 256;
  static constexpr std::size_t kChunk = 60000;
  static constexpr std::size_t kPauseAbove = 4u << 20;
  static constexpr std::size_t kResumeBelow = 1u << 20;
  static constexpr std::size_t kPhoneBacklog = 8u << 20;

  // Makes `link` the computer `id`. A connected computer of that id is
  // replaced (newest wins): its streams end and it is closed. Returns whether
  // one was replaced.
  bool attach(const std::string& id, ComputerLink* link);
  // The computer's connection is gone: its streams end.
  void detach(ComputerLink* link);
  bool connected(const std::string& id) const { return byId_.count(id) != 0; }

  // One binary message from a computer.
  void fromComputer(ComputerLink* link, std::string_view message);
  // The computer's write queue shrank: paused phones may read again.
  void computerDrained(ComputerLink* link);

  enum class Open { Opened, NotConnected, TooManyStreams };
  // A phone's request: `head` already rewritten, `bodyLength` from its
  // Content-Length, `upgrade` whether it asked for a WebSocket.
  Open open(const std::string& id, PhoneLink* phone, std::string_view address, std::string_view head,
            std::uint64_t bodyLength, bool upgrade);
  // Bytes the phone sent after its head.
  void fromPhone(PhoneLink* phone, std::string_view bytes);
  // The phone ended or failed.
  void phoneGone(PhoneLink* phone);

  std::size_t streamCount() const { return phones_.size(); }

 private:
  struct Stream {
    PhoneLink* phone = nullptr;
    bool answered = false;
    bool upgradeAsked = false;
    bool upgraded = false;
    std::uint64_t bodyLeft = 0;
    Bytes answerStart;  // the first bytes of the answer, to see a 101
  };
  struct Computer {
    std::string id;
    std::uint32_t nextStream = 1;
    bool paused = false;
    std::map<std::uint32_t, Stream> streams;
  };
  struct Where {
    ComputerLink* link;
    std::uint32_t stream;
  };

  void sendData(ComputerLink* link, Computer& computer, std::uint32_t stream, std::string_view bytes);
  void checkPause(ComputerLink* link, Computer& computer);
  void endStreams(Computer& computer);
  void endStream(ComputerLink* link, Computer& computer, std::uint32_t stream);

  std::map<ComputerLink*, Computer> computers_;
  std::map<std::string, ComputerLink*> byId_;
  std::map<PhoneLink*, Where> phones_;
};

}  // namespace kestrova::relay
