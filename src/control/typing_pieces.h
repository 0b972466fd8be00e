#pragma once

#include <string>
#include <vector>

namespace kestrova {

// What typing a text becomes: runs of characters sent as Unicode strings,
// and the line breaks and tabs that are pressed as real keys.
struct TypingPiece {
  enum class Kind { Text, Return, Tab };
  Kind kind = Kind::Text;
  std::string text;  // UTF-8, only for Text
  bool operator==(const TypingPiece&) const = default;
};

// Splits UTF-8 text by user-perceived characters (grapheme clusters), so a
// run never ends inside one. A run is cut as soon as it holds 16 or more
// UTF-16 units; "\n", "\r\n", "\r" become Return and "\t" Tab.
std::vector<TypingPiece> typingPieces(const std::string& utf8);

}  // namespace kestrova
