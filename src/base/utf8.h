#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrova {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text);

// `text` made strict UTF-8 (as isValidUtf8 checks it): each maximal run of
// bytes that starts a sequence but cannot complete it, and each byte that
// starts none, becomes one U+FFFD, as browsers decode. Valid text comes
// back unchanged, NUL bytes included.
std::string toValidUtf8(std::string_view text);

// Another program's text as this program passes it on: made strict UTF-8
// (toValidUtf8), then cut to its first `count` code points.
std::string validPrefix(std::string_view text, std::size_t count);

// One code point of text that may not be valid UTF-8, read at byte `at`
// (which must be inside `text`). The lead byte alone gives the length;
// continuation bytes are not checked. A byte that leads no sequence (a
// continuation byte, 0xF8 and above) or a sequence cut short by the end of
// the text is not `valid`: `codePoint` is then that byte and `size` 1, so a
// walk always moves on.
struct Utf8Step {
  char32_t codePoint = 0;
  std::size_t size = 1;
  bool valid = false;
};
Utf8Step utf8At(std::string_view text, std::size_t at);

// Number of code points in UTF-8 text: every byte that is not a
// continuation byte starts one.
std::size_t codePointCount(std::string_view text);

// Length in UTF-16 code units of UTF-8 text: two for a four-byte sequence,
// one for any other byte that is not a continuation byte.
std::size_t utf16Length(std::string_view text);

}  // namespace kestrova
