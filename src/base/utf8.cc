/*
 * Checks, repairs, walks and measures UTF-8. `isValidUtf8` and `toValidUtf8` keep the same strict
 * rules in two ways, one by decoding the code point and the other by narrowing the range of the
 * second byte, so a change to one needs the same change in the other. `utf8At` and the two
 * counters trust the lead bytes instead, which is why `validPrefix` repairs the text before it
 * walks it.
 */
#include "base/utf8.h"

#include <algorithm>

#include <cstdint>

namespace kestrova {

bool isValidUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    std::uint8_t c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int extra;
    std::uint32_t cp;
    // 0xC0 and 0xC1 could lead only overlong forms, so starting at 0xC2 leaves two-byte sequences
    // without need of a range check below.
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // Keeps p[extra] inside the text: a three-byte lead with two bytes left gives 2 <= 2 and is
    // refused.
    if (end - p <= extra) return false;
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // E0 80 80 has the right shape but decodes to 0, which is below 0x800 and so overlong.
    if (extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return false;
    if (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) return false;
    p += extra + 1;
  }
  return true;
}

std::string toValidUtf8(std::string_view text) {
  if (isValidUtf8(text)) return std::string(text);
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size() + 8);
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  std::size_t i = 0;
  while (i < text.size()) {
    const std::uint8_t c = byte(i);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // The length the lead byte asks for and the range its second byte must
    // fall in, which rules out overlong forms, surrogates and > U+10FFFF.
    std::size_t size = 0;
    std::uint8_t low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      size = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      size = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      size = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    }
    if (size == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t taken = 1;
    while (taken < size && i + taken < text.size()) {
      const std::uint8_t next = byte(i + taken);
      // The byte that breaks the run is not taken: E2 82 41 gives one U+FFFD for the first two
      // bytes, then 41 is read afresh as "A".
      if (next < low || next > high) break;
      // Only the second byte has a narrowed range; later ones may be any continuation byte.
      low = 0x80;
      high = 0xBF;
      ++taken;
    }
    if (taken == size)
      out.append(text.substr(i, size));
    else
      out += kReplacement;
    i += taken;
  }
  return out;
}

Utf8Step utf8At(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t size = lead < 0x80           ? 1
                           : (lead >> 5) == 0x6  ? 2
                           : (lead >> 4) == 0xE  ? 3
                           : (lead >> 3) == 0x1E ? 4
                                                 : 0;
  if (size == 0 || at + size > text.size()) return {lead, 1, false};
  // The shift leaves the payload bits of the lead byte: 0x1F for size 2, 0x0F for 3 and 0x07 for
  // 4.
  char32_t c = size == 1 ? lead : lead & (0x7F >> size);
  for (std::size_t k = 1; k < size; ++k)
    c = (c << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
  return {c, size, true};
}

std::size_t codePointCount(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::size_t utf16Length(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

std::string validPrefix(std::string_view text, std::size_t count) {
  std::string valid = toValidUtf8(text);
  std::size_t at = 0;
  // Whole steps keep the cut between code points: "éa" with a count of 1 ends at byte 2, not 1.
  for (std::size_t n = 0; n < count && at < valid.size(); ++n) at += utf8At(valid, at).size;
  valid.resize(std::min(at, valid.size()));
  return valid;
}

}  // namespace kestrova
