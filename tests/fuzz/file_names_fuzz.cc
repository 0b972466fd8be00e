// Any bytes as the name a page gives a file: the name written is never
// empty, has no "/" and no control character, does not start with ".", and
// fits a Linux file name with every number `unique` may add.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "transfer/file_names.h"

using namespace kestrova;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string given(reinterpret_cast<const char*>(data), size);
  std::string name = cleanName(given);
  if (name.empty() || name.front() == '.' || name.find('/') != std::string::npos) std::abort();
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) std::abort();
  for (int n : {1, 2, kLastNumberedName})
    if (nameCandidate(name, n).size() > 255) std::abort();
  return 0;
}
