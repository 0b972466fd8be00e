#include "transfer/file_names.h"

#include <openssl/rand.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <memory>

namespace kestrova {

namespace {

constexpr std::size_t kMaxCharacters = 200;
constexpr std::size_t kMaxNameBytes = 255;
// Room kept for the number `unique` may insert.
constexpr std::size_t kNumberRoom = 4;  // " 999"

bool trimmedAway(UChar32 c) { return u_isUWhiteSpace(c) || u_iscntrl(c); }

std::string upperUUID() {
  unsigned char b[16];
  RAND_bytes(b, sizeof b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  char text[37];
  std::snprintf(text, sizeof text,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return text;
}

// The name up to its last "." and the extension after it; no extension
// when there is no dot or nothing follows it.
std::pair<std::string, std::string> splitExtension(const std::string& name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {name, ""};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

}  // namespace

std::string cleanName(std::string_view raw) {
  std::size_t slash = raw.rfind('/');
  if (slash != std::string_view::npos) raw.remove_prefix(slash + 1);
  icu::UnicodeString name = icu::UnicodeString::fromUTF8(
      icu::StringPiece(raw.data(), static_cast<int32_t>(raw.size())));

  int32_t start = 0;
  int32_t end = name.length();
  while (start < end && trimmedAway(name.char32At(start))) start = name.moveIndex32(start, 1);
  while (end > start) {
    int32_t before = name.moveIndex32(end, -1);
    if (!trimmedAway(name.char32At(before))) break;
    end = before;
  }
  icu::UnicodeString kept = name.tempSubString(start, end - start);
  while (kept.length() > 0 && kept.charAt(0) == u'.') kept.remove(0, 1);

  icu::UnicodeString safe;
  for (int32_t i = 0; i < kept.length(); i = kept.moveIndex32(i, 1)) {
    UChar32 c = kept.char32At(i);
    safe.append(c == u':' || u_iscntrl(c) ? UChar32{u'-'} : c);
  }
  if (safe.isEmpty()) return "From Kestrova";

  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> characters(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  std::vector<int32_t> bounds;  // ends of the first characters
  if (U_SUCCESS(status) && characters) {
    characters->setText(safe);
    characters->first();
    for (int32_t next = characters->next();
         next != icu::BreakIterator::DONE && bounds.size() < kMaxCharacters;
         next = characters->next())
      bounds.push_back(next);
  } else {
    for (int32_t i = safe.moveIndex32(0, 1); bounds.size() < kMaxCharacters;
         i = safe.moveIndex32(i, 1)) {
      bounds.push_back(i);
      if (i >= safe.length()) break;
    }
  }
  std::string out;
  while (!bounds.empty()) {
    out.clear();
    safe.tempSubString(0, bounds.back()).toUTF8String(out);
    if (out.size() + kNumberRoom <= kMaxNameBytes) return out;
    bounds.pop_back();
  }
  return "From Kestrova";
}

std::string nameCandidate(const std::string& name, int n) {
  if (n <= 1) return name;
  auto [base, extension] = splitExtension(name);
  std::string tail = extension.empty() ? "" : "." + extension;
  if (n > kLastNumberedName) return upperUUID() + tail;
  return base + " " + std::to_string(n) + tail;
}

std::string unique(const std::string& name,
                   const std::function<bool(const std::string&)>& taken) {
  for (int n = 1; n <= kLastNumberedName; ++n) {
    std::string candidate = nameCandidate(name, n);
    if (!taken(candidate)) return candidate;
  }
  return nameCandidate(name, kLastNumberedName + 1);
}

}  // namespace kestrova
