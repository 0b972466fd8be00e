/*
 * Checks that serializeFrame, scanFrame and framePayload agree on the WebSocket frame layout, at
 * the sizes where the length field changes form and at the largest announced length. A scan comes
 * first, and its result is then used to take the payload out of the same bytes.
 */
#include "server/ws_frame.h"

#include <gtest/gtest.h>

#include "tests/support/ws_test_frames.h"

namespace kestrova {
namespace {

TEST(WsFrame, LengthFormsBothWays) {
  struct Case {
    std::size_t size;
    std::size_t serverHeader;  // unmasked header the server writes
    std::uint8_t lengthCode;
  };
  for (Case c : {Case{125, 2, 125}, Case{126, 4, 126}, Case{65535, 4, 126}, Case{65536, 10, 127}}) {
    SCOPED_TRACE(c.size);
    std::string payload(c.size, '\0');
    // The bytes run through all 256 values before they repeat, so a payload read at a slightly
    // wrong offset or unmasked with the wrong key byte does not match.
    for (std::size_t i = 0; i < c.size; ++i) payload[i] = static_cast<char>(i * 7);

    Bytes out = serializeFrame(2, payload);
    ASSERT_EQ(out.size(), c.serverHeader + c.size);
    EXPECT_EQ(static_cast<std::uint8_t>(out[0]), 0x82);
    EXPECT_EQ(static_cast<std::uint8_t>(out[1]), c.lengthCode);  // no mask bit
    EXPECT_EQ(out.substr(c.serverHeader), payload);

    // What we write, we read back unmasked; what a browser writes, masked.
    for (const Bytes& frame : {out, test::maskedFrame(2, payload)}) {
      FrameScan scan = scanFrame(frame);
      ASSERT_EQ(scan.status, FrameScan::Status::Ready);
      EXPECT_EQ(scan.opcode, 2);
      EXPECT_EQ(scan.frameSize(), frame.size());
      EXPECT_EQ(framePayload(frame, scan), payload);
      EXPECT_EQ(scanFrame(std::string_view(frame).substr(0, frame.size() - 1)).status,
                FrameScan::Status::NeedMore);
    }
  }
}

TEST(WsFrame, IgnoresFinAndRsvAndRejectsHugeAnnouncements) {
  Bytes continuation = test::maskedFrame(0, "abc");
  continuation[0] = static_cast<char>(0x70);  // FIN clear, RSV bits set, opcode 0
  FrameScan scan = scanFrame(continuation);
  ASSERT_EQ(scan.status, FrameScan::Status::Ready);
  EXPECT_EQ(scan.opcode, 0);
  EXPECT_EQ(framePayload(continuation, scan), "abc");

  // Builds only the ten header bytes: 0xff is the mask bit plus code 127, and the length follows
  // with its highest byte first. With no mask key or payload present, an acceptable length gives
  // NeedMore, while Reject has to come from the length alone.
  auto announce = [](std::uint64_t n) {
    Bytes f = "\x82\xff";
    for (int s = 56; s >= 0; s -= 8) f.push_back(static_cast<char>((n >> s) & 0xFF));
    return f;
  };
  EXPECT_EQ(scanFrame(announce(1'999'999)).status, FrameScan::Status::NeedMore);
  EXPECT_EQ(scanFrame(announce(2'000'000)).status, FrameScan::Status::Reject);
  EXPECT_EQ(scanFrame(announce(~0ULL)).status, FrameScan::Status::Reject);
}

}  // namespace
}  // namespace kestrova
