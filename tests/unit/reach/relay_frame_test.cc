/*
 * Checks relay frames in both directions: a type byte, a four-byte stream id with the high byte
 * first, then the payload as it is. Built frames are compared byte for byte and parsed back.
 */
#include "reach/relay_frame.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(RelayFrame, BuildsTypeBigEndianIdAndPayload) {
  struct Case {
    RelayFrameType type;
    std::uint32_t stream;
    std::string payload;
    std::string wire;
  };
  // Lengths are given because the texts hold zero bytes. The split literal keeps the "a" from
  // being read as part of \x04.
  const Case cases[] = {
      {RelayFrameType::Open, 1, "127.0.0.1", std::string("\x01\x00\x00\x00\x01", 5) + "127.0.0.1"},
      {RelayFrameType::Data, 0x01020304, std::string("a\0b", 3), std::string("\x02\x01\x02\x03\x04" "a\0b", 8)},
      {RelayFrameType::Close, 0xffffffff, "", "\x03\xff\xff\xff\xff"},
  };
  for (const Case& c : cases) {
    Bytes wire = buildRelayFrame(c.type, c.stream, c.payload);
    EXPECT_EQ(wire, c.wire);
    auto parsed = parseRelayFrame(wire);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->type, static_cast<std::uint8_t>(c.type));
    EXPECT_EQ(parsed->stream, c.stream);
    EXPECT_EQ(parsed->payload, c.payload);
  }
}

TEST(RelayFrame, ShortMessagesDoNotParseAndUnknownTypesDo) {
  // Empty, and four bytes: one short of the five-byte header.
  for (std::string_view shortMessage : {std::string_view(), std::string_view("\x02\x00\x00\x01", 4)})
    EXPECT_FALSE(parseRelayFrame(shortMessage));
  auto unknown = parseRelayFrame(std::string_view("\x09\x00\x00\x00\x07", 5));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->type, 9);
  EXPECT_EQ(unknown->stream, 7u);
  EXPECT_TRUE(unknown->payload.empty());
}

}  // namespace
}  // namespace kestrova
