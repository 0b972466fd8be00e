/*
 * Trims and measures text by code point instead of by byte. Both public functions step through the
 * text with `utf8At` and sort code points with fixed range tests. Trimming returns a view into the
 * caller's text, so that text must outlive the result; measuring decides for each code point
 * whether it starts a character or joins the one before.
 */
#include "access/text_rules.h"

#include <cstdint>
#include <optional>

#include "base/utf8.h"

namespace kestrova {
namespace {

bool isSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Code points that never start a character of their own.
bool extendsPrevious(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) ||                                  // combining diacritics
         (c >= 0x0483 && c <= 0x0489) ||                                  // Cyrillic combining
         (c >= 0x0591 && c <= 0x05C7) ||                                  // Hebrew points
         (c >= 0x0610 && c <= 0x061A) || (c >= 0x064B && c <= 0x065F) ||  // Arabic marks
         (c >= 0x0900 && c <= 0x0903) || (c >= 0x093A && c <= 0x094F) ||  // Devanagari signs
         (c >= 0x1160 && c <= 0x11FF) ||  // Hangul medial vowels and finals
         (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) || c == 0x200C ||
         c == 0x200D ||                   // joiners
         (c >= 0x20D0 && c <= 0x20FF) ||  // combining marks for symbols
         (c >= 0xFE00 && c <= 0xFE0F) ||  // variation selectors
         (c >= 0xFE20 && c <= 0xFE2F) || (c >= 0x1F3FB && c <= 0x1F3FF) ||  // skin tone modifiers
         (c >= 0xE0020 && c <= 0xE007F) ||                                  // emoji tags
         (c >= 0xE0100 && c <= 0xE01EF);
}

bool isRegionalIndicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

}  // namespace

std::string_view trimSpace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    Utf8Step d = utf8At(text, begin);
    if (!isSpace(d.codePoint)) break;
    begin += d.size;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Steps back over continuation bytes to the start of the last character. A no-break space is
    // C2 A0, so `start` moves back one byte.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    Utf8Step d = utf8At(text, start);
    // A character that does not end exactly at `end` means a malformed tail, which is kept:
    // `submit` trims before it checks the UTF-8.
    if (start + d.size != end || !isSpace(d.codePoint)) break;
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
    Utf8Step d = utf8At(text, i);
    i += d.size;
    bool startsNew = true;
    if (!previous) {
      // A mark at the very start has nothing to join, so it counts as a character.
      startsNew = true;
    } else if (extendsPrevious(d.codePoint) || joinNext) {
      startsNew = false;
    } else if (*previous == U'\r' && d.codePoint == U'\n') {
      startsNew = false;
    } else if (isRegionalIndicator(d.codePoint) && openFlag) {
      startsNew = false;
    }
    if (isRegionalIndicator(d.codePoint)) {
      // Of four indicators in a row, the first and third start a character and the second and
      // fourth complete it, giving two flags.
      openFlag = startsNew;
    } else if (startsNew) {
      openFlag = false;
    }
    // The joiner itself extends the character before it and pulls in the next code point, so two
    // emoji with a joiner between them count as one.
    joinNext = d.codePoint == 0x200D;
    if (startsNew) ++count;
    previous = d.codePoint;
  }
  return count;
}

}  // namespace kestrova
