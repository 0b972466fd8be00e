/*
 * Compares secrets by gathering the differences of all byte pairs, with no early exit once the
 * lengths match.
 */
#include "access/token.h"

namespace kestrova {

bool equal(std::string_view a, std::string_view b) {
  if (a.empty() || a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  }
  return diff == 0;
}

}  // namespace kestrova
