#include "reach/relay_frame.h"

namespace kestrova {

Bytes buildRelayFrame(RelayFrameType type, std::uint32_t stream, std::string_view payload) {
  Bytes out;
  out.reserve(kRelayFrameHeader + payload.size());
  out.push_back(static_cast<char>(type));
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((stream >> shift) & 0xff));
  out.append(payload);
  return out;
}

std::optional<RelayFrame> parseRelayFrame(std::string_view message) {
  if (message.size() < kRelayFrameHeader) return std::nullopt;
  RelayFrame frame;
  frame.type = static_cast<std::uint8_t>(message[0]);
  for (std::size_t i = 1; i < kRelayFrameHeader; ++i)
    frame.stream = (frame.stream << 8) | static_cast<std::uint8_t>(message[i]);
  frame.payload = message.substr(kRelayFrameHeader);
  return frame;
}

}  // namespace kestrova
