#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/bytes.h"

namespace kestrova {

// The frame types this server reads and writes. A message may come in
// fragments: its first frame, then continuation frames until one with FIN.
// Other opcodes are ignored.
namespace WsOpcode {
inline constexpr std::uint8_t kContinuation = 0;
inline constexpr std::uint8_t kText = 1;
inline constexpr std::uint8_t kBinary = 2;
inline constexpr std::uint8_t kClose = 8;
inline constexpr std::uint8_t kPing = 9;
inline constexpr std::uint8_t kPong = 10;
}  // namespace WsOpcode

// A frame announcing this many payload bytes or more closes the connection,
// and so does a fragmented message growing to it.
inline constexpr std::uint64_t kMaxFramePayload = 2'000'000;

// Where the next WebSocket frame sits at the start of a receive buffer.
struct FrameScan {
  enum class Status { NeedMore, Ready, Reject };
  Status status = Status::NeedMore;
  std::uint8_t opcode = 0;  // low 4 bits of byte 0; RSV bits are ignored
  bool fin = false;         // the last frame of its message
  bool masked = false;
  std::array<std::uint8_t, 4> mask{};
  std::size_t payloadOffset = 0;
  std::size_t payloadSize = 0;
  std::size_t frameSize() const { return payloadOffset + payloadSize; }
};

// Reads one frame header (7-bit, 16-bit and 64-bit length forms, masked or
// not) and tells whether the whole frame is in `buffer`.
FrameScan scanFrame(std::string_view buffer);

// The frame's payload from `buffer`, unmasked when it was masked.
Bytes framePayload(std::string_view buffer, const FrameScan& scan);

// One complete, unmasked server frame with FIN set.
Bytes serializeFrame(std::uint8_t opcode, std::string_view payload);

}  // namespace kestrova
