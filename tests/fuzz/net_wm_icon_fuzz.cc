// Any bytes as a `_NET_WM_ICON` property: the pick ends with an image that
// lies inside the property and holds exactly width × height pixels, or
// none; never a read past the end.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/linux/net_wm_icon.h"

using namespace kestrova;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Exactly the values, so that AddressSanitizer sees any read past them.
  std::vector<std::uint32_t> property(size / 4);
  if (!property.empty()) std::memcpy(property.data(), data, property.size() * 4);
  for (std::uint32_t side : {1u, 72u, 4096u}) {
    auto picked = pickNetWmIcon(property, side);
    if (!picked) continue;
    if (picked->width == 0 || picked->height == 0 || picked->width > kNetWmIconMaxSide ||
        picked->height > kNetWmIconMaxSide ||
        picked->pixels.size() != std::size_t{picked->width} * picked->height ||
        picked->pixels.data() < property.data() ||
        picked->pixels.data() + picked->pixels.size() > property.data() + property.size())
      std::abort();
    volatile std::uint32_t first = picked->pixels.front();
    volatile std::uint32_t last = picked->pixels.back();
    (void)first;
    (void)last;
  }
  return 0;
}
