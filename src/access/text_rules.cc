#include "access/text_rules.h"

#include <cstdint>
#include <optional>

namespace kestrova {
namespace {

struct Decoded {
  char32_t c;
  std::size_t size;
};

// Lenient decoder for already validated text; a stray byte reads as itself.
Decoded decodeAt(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t size = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  if (i + size > s.size()) return {b, 1};
  char32_t c = size == 1 ? b : size == 2 ? (b & 0x1F) : size == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < size; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {c, size};
}

bool isSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Code points that never start a character of their own.
bool extendsPrevious(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) ||    // combining diacritics
         (c >= 0x0483 && c <= 0x0489) ||    // Cyrillic combining
         (c >= 0x0591 && c <= 0x05C7) ||    // Hebrew points
         (c >= 0x0610 && c <= 0x061A) || (c >= 0x064B && c <= 0x065F) ||  // Arabic marks
         (c >= 0x0900 && c <= 0x0903) || (c >= 0x093A && c <= 0x094F) ||  // Devanagari signs
         (c >= 0x1160 && c <= 0x11FF) ||    // Hangul medial vowels and finals
         (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
         c == 0x200C || c == 0x200D ||      // joiners
         (c >= 0x20D0 && c <= 0x20FF) ||    // combining marks for symbols
         (c >= 0xFE00 && c <= 0xFE0F) ||    // variation selectors
         (c >= 0xFE20 && c <= 0xFE2F) ||
         (c >= 0x1F3FB && c <= 0x1F3FF) ||  // skin tone modifiers
         (c >= 0xE0020 && c <= 0xE007F) ||  // emoji tags
         (c >= 0xE0100 && c <= 0xE01EF);
}

bool isRegionalIndicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

}  // namespace

std::string_view trimSpace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    Decoded d = decodeAt(text, begin);
    if (!isSpace(d.c)) break;
    begin += d.size;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    Decoded d = decodeAt(text, start);
    if (start + d.size != end || !isSpace(d.c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::size_t userPerceivedLength(std::string_view text) {
  std::size_t count = 0;
  std::optional<char32_t> previous;
  bool joinNext = false;
  bool openFlag = false;  // one regional indicator waiting for its pair
  for (std::size_t i = 0; i < text.size();) {
    Decoded d = decodeAt(text, i);
    i += d.size;
    bool startsNew = true;
    if (!previous) {
      startsNew = true;
    } else if (extendsPrevious(d.c) || joinNext) {
      startsNew = false;
    } else if (*previous == U'\r' && d.c == U'\n') {
      startsNew = false;
    } else if (isRegionalIndicator(d.c) && openFlag) {
      startsNew = false;
    }
    if (isRegionalIndicator(d.c)) {
      openFlag = startsNew;
    } else if (startsNew) {
      openFlag = false;
    }
    joinNext = d.c == 0x200D;
    if (startsNew) ++count;
    previous = d.c;
  }
  return count;
}

}  // namespace kestrova
