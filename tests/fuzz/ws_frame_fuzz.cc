// The frame scanner on arbitrary bytes, and the serializer round trip.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "server/ws_frame.h"

// Scans the input as one frame and, if it is Ready, serializes the payload again and scans the
// result: opcode and payload must come back unchanged. Any other status ends the run without a
// check.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  kestrova::FrameScan scan = kestrova::scanFrame(input);
  if (scan.status == kestrova::FrameScan::Status::Ready) {
    // Checked before the payload is taken out of the input by these sizes.
    if (scan.frameSize() > size || scan.payloadSize >= kestrova::kMaxFramePayload) std::abort();
    kestrova::Bytes payload = kestrova::framePayload(input, scan);
    kestrova::Bytes again = kestrova::serializeFrame(scan.opcode, payload);
    kestrova::FrameScan back = kestrova::scanFrame(again);
    if (back.status != kestrova::FrameScan::Status::Ready || back.opcode != scan.opcode ||
        kestrova::framePayload(again, back) != payload) {
      std::abort();
    }
  }
  return 0;
}
