#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/bytes.h"

namespace kestrova {

// One message of the relay's WebSocket between the relay and a computer: a
// phone connection travels as a numbered stream of these.
enum class RelayFrameType : std::uint8_t { Open = 1, Data = 2, Close = 3 };

inline constexpr std::size_t kRelayFrameHeader = 5;

struct RelayFrame {
  std::uint8_t type = 0;  // any byte; unknown types are the reader's to ignore
  std::uint32_t stream = 0;
  std::string_view payload;  // points into the parsed message
};

// Byte 0 the type, bytes 1 to 4 the stream id big-endian, then the payload.
Bytes buildRelayFrame(RelayFrameType type, std::uint32_t stream, std::string_view payload);

// Nothing for a message shorter than the five header bytes.
std::optional<RelayFrame> parseRelayFrame(std::string_view message);

}  // namespace kestrova
