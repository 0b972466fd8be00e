#pragma once

#include <cstddef>
#include <string_view>

namespace kestrova {

// Removes white space and line breaks, ASCII and Unicode (no-break space,
// ideographic space, line and paragraph separators, …), from both ends of
// UTF-8 text.
std::string_view trimSpace(std::string_view text);

// The number of characters a reader sees: combining marks, variation
// selectors, emoji modifiers and tags, zero-width-joined sequences, flag
// pairs and Hangul syllable parts count with the character they belong to.
// An approximation of extended grapheme clusters that is exact for names
// people type. Text must be valid UTF-8.
std::size_t userPerceivedLength(std::string_view text);

}  // namespace kestrova
