/*
 * Compares, lower-cases and trims text one byte at a time, without decoding UTF-8.
 */
#include "base/text.h"

#include <cctype>

namespace kestrova {

bool startsWith(std::string_view text, std::string_view prefix) {
  // `substr` clamps the length, so a text shorter than the prefix simply compares unequal.
  return text.substr(0, prefix.size()) == prefix;
}

std::string lowerCase(std::string_view text) {
  std::string out(text);
  // Without the cast, a byte above 0x7F is negative where char is signed, and std::tolower is
  // undefined for that.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool startsWithLower(std::string_view text, std::string_view lowerPrefix) {
  if (text.size() < lowerPrefix.size()) return false;
  for (std::size_t i = 0; i < lowerPrefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != lowerPrefix[i]) return false;
  }
  return true;
}

std::string_view trimSpacesAndTabs(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace kestrova
