// Any bytes as CBOR: decoding ends with a value or `Malformed`, never a
// crash, a hang or unbounded recursion.
#include <cstdint>
#include <cstdlib>

#include "access/cbor.h"

using namespace kestrova;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto result = CBOR::decode(std::string_view(reinterpret_cast<const char*>(data), size));
  if (auto* value = std::get_if<CBOR::Value>(&result)) {
    // A decoded map answers lookups of either key kind.
    (void)value->find(CBOR::Key::ofInt(-2));
    (void)value->find(CBOR::Key::ofText("authData"));
  }
  return 0;
}
