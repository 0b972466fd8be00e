/*
 * Parses and builds single WebSocket frames without keeping any state. scanFrame finds the payload
 * at the front of a buffer, framePayload copies and unmasks it from the same buffer, and
 * serializeFrame builds a final, unmasked frame. framePayload needs a scan that is Ready, since
 * only then does the payload lie wholly inside the buffer.
 */
#include "server/ws_frame.h"

#include <cstring>

namespace kestrova {

FrameScan scanFrame(std::string_view buffer) {
  FrameScan scan;
  if (buffer.size() < 2) return scan;
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(buffer[i]); };
  scan.opcode = byte(0) & 0x0F;
  scan.fin = (byte(0) & 0x80) != 0;
  scan.masked = (byte(1) & 0x80) != 0;
  std::uint8_t code = byte(1) & 0x7F;

  std::uint64_t length = code;
  std::size_t headerSize = 2;
  if (code == 127) {
    if (buffer.size() < 10) return scan;
    length = 0;
    for (std::size_t i = 2; i < 10; ++i) length = (length << 8) | byte(i);
    headerSize = 10;
  } else if (code == 126) {
    if (buffer.size() < 4) return scan;
    // The length is big-endian: bytes 01 2C give 300.
    length = (static_cast<std::uint64_t>(byte(2)) << 8) | byte(3);
    headerSize = 4;
  }
  // Checked from the header alone, so an oversized frame is refused before its payload is
  // buffered.
  if (length >= kMaxFramePayload) {
    scan.status = FrameScan::Status::Reject;
    return scan;
  }
  std::size_t offset = headerSize + (scan.masked ? 4 : 0);
  if (buffer.size() < offset) return scan;
  if (scan.masked) {
    for (std::size_t i = 0; i < 4; ++i) scan.mask[i] = byte(headerSize + i);
  }
  scan.payloadOffset = offset;
  scan.payloadSize = static_cast<std::size_t>(length);
  // offset is at most the buffer size here, so the subtraction cannot wrap.
  if (buffer.size() - offset < scan.payloadSize) return scan;
  scan.status = FrameScan::Status::Ready;
  return scan;
}

Bytes framePayload(std::string_view buffer, const FrameScan& scan) {
  Bytes payload(buffer.substr(scan.payloadOffset, scan.payloadSize));
  if (!scan.masked) return payload;
  // Eight bytes at a time: file chunks arrive at hundreds of MB/s, and a
  // byte loop is one of the costliest steps on their way to the disk.
  std::uint8_t repeated[8];
  // Eight is a multiple of the mask's four bytes, so every word starts at mask byte 0. For 11
  // bytes, one word is followed by bytes 8 to 10 with mask bytes 0 to 2.
  for (std::size_t i = 0; i < 8; ++i) repeated[i] = scan.mask[i % 4];
  std::uint64_t wide;
  std::memcpy(&wide, repeated, 8);
  char* data = payload.data();
  const std::size_t size = payload.size();
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, 8);
    word ^= wide;
    std::memcpy(data + i, &word, 8);
  }
  for (; i < size; ++i) data[i] = static_cast<char>(static_cast<std::uint8_t>(data[i]) ^ scan.mask[i % 4]);
  return payload;
}

Bytes serializeFrame(std::uint8_t opcode, std::string_view payload) {
  Bytes frame;
  std::uint64_t n = payload.size();
  // The longest header takes 10 bytes: two fixed and eight of length.
  frame.reserve(payload.size() + 10);
  frame.push_back(static_cast<char>(0x80 | (opcode & 0x0F)));
  if (n < 126) {
    frame.push_back(static_cast<char>(n));
  } else if (n <= 65535) {
    frame.push_back(static_cast<char>(126));
    frame.push_back(static_cast<char>((n >> 8) & 0xFF));
    frame.push_back(static_cast<char>(n & 0xFF));
  } else {
    frame.push_back(static_cast<char>(127));
    for (int shift = 56; shift >= 0; shift -= 8) {
      frame.push_back(static_cast<char>((n >> shift) & 0xFF));
    }
  }
  frame.append(payload);
  return frame;
}

}  // namespace kestrova
