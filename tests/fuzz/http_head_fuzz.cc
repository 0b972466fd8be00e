// The HTTP head scanner on arbitrary bytes: never reads out of bounds, and a
// Ready scan always describes bytes that are in the buffer.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "server/http_head.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  kestrova::HeadScan scan = kestrova::scanHttpHead(input);
  if (scan.status == kestrova::HeadScan::Status::Ready) {
    if (scan.headerSize + scan.bodySize > size) std::abort();
    if (scan.headerSize > kestrova::kMaxHeaderBytes) std::abort();
    if (scan.bodySize > static_cast<std::size_t>(kestrova::kMaxBodyBytes)) std::abort();
  }
  return 0;
}
