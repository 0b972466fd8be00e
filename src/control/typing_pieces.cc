/*
 * Walks the text once over ICU's character boundaries, gathering ordinary characters in a buffer
 * that is emptied before each line break or tab, so the pieces keep the order of the text.
 */
#include "control/typing_pieces.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <memory>

namespace kestrova {

std::vector<TypingPiece> typingPieces(const std::string& utf8) {
  std::vector<TypingPiece> pieces;
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(utf8);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> characters(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // Without an iterator the result is empty, the same as for an empty text.
  if (U_FAILURE(status) || !characters) return pieces;
  characters->setText(text);

  icu::UnicodeString pending;
  auto flush = [&] {
    if (pending.isEmpty()) return;
    std::string run;
    pending.toUTF8String(run);
    pieces.push_back({TypingPiece::Kind::Text, std::move(run)});
    pending.remove();
  };

  for (int32_t start = characters->first(), end = characters->next();
       end != icu::BreakIterator::DONE; start = end, end = characters->next()) {
    const icu::UnicodeString character = text.tempSubStringBetween(start, end);
    // "\r\n" is a single grapheme cluster, so it arrives whole and gives one Return, not two.
    if (character == u"\n" || character == u"\r\n" || character == u"\r") {
      flush();
      pieces.push_back({TypingPiece::Kind::Return, {}});
    } else if (character == u"\t") {
      flush();
      pieces.push_back({TypingPiece::Kind::Tab, {}});
    } else {
      pending.append(character);
      // Tested after the append, so a run can pass 16: 15 units and a two-unit emoji make 17.
      if (pending.length() >= 16) flush();
    }
  }
  flush();
  return pieces;
}

}  // namespace kestrova
