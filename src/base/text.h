#pragma once

#include <string>
#include <string_view>

namespace kestrova {

bool startsWith(std::string_view text, std::string_view prefix);

// `text` with each byte through std::tolower: ASCII letters in the C and
// UTF-8 locales, where bytes of multi-byte characters stay as they are.
std::string lowerCase(std::string_view text);

// Whether `text` starts with `lowerPrefix` when `text` is lower-cased;
// `lowerPrefix` must already be lower case ("content-length:").
bool startsWithLower(std::string_view text, std::string_view lowerPrefix);

// `text` without the spaces and tabs at either end, as HTTP header values
// are read.
std::string_view trimSpacesAndTabs(std::string_view text);

}  // namespace kestrova
