/*
 * Checks which texts the URL-safe Base64 decoder takes or refuses, and that all 256 byte values
 * survive encoding and decoding.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

namespace kestrova {
namespace {

TEST(Base64URL, DecodesStrictly) {
  // Padding may be left out, but one letter beyond a group of four holds just 6 bits, too few for
  // a byte, so "A" and "AAAAA" fail.
  const std::pair<const char*, std::optional<Bytes>> cases[] = {
      {"", Bytes()},
      {"AA", Bytes(1, '\0')},
      {"AAA", Bytes(2, '\0')},
      {"AAAA", Bytes(3, '\0')},
      {"-_8", Bytes("\xfb\xff")},
      {"+/8", Bytes("\xfb\xff")},  // the standard letters pass through
      {"AA==", Bytes(1, '\0')},
      {"A", std::nullopt},
      {"AAAAA", std::nullopt},
      {"A=A", std::nullopt},
      {"AA AA", std::nullopt},
      {"AA\n", std::nullopt},
      {"%%", std::nullopt},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(base64URLDecode(text), bytes) << text;
  Bytes all;
  for (int i = 0; i < 256; ++i) all += char(i);
  EXPECT_EQ(base64URLDecode(base64URL(all)), all);
}

}  // namespace
}  // namespace kestrova
