/*
 * Pins the text helpers to exact bytes: which spaces are trimmed at both ends, how many characters
 * a reader would count, and what the base64 codec accepts and returns.
 */
#include "access/text_rules.h"

#include <gtest/gtest.h>

#include "base/base64.h"

namespace kestrova {
namespace {

TEST(TextRules, TrimRemovesAsciiAndUnicodeSpaceAtBothEnds) {
  EXPECT_EQ(trimSpace("  Ann's phone \r\n"), "Ann's phone");
  // The literal is split because a hex escape takes in all hex digits after it, so \x80 would
  // swallow the A of Ann.
  EXPECT_EQ(trimSpace("\xC2\xA0\xE3\x80\x80"
                      "Ann\xE2\x80\xA8"),
            "Ann");  // NBSP, ideographic, LS
  EXPECT_EQ(trimSpace("a  b"), "a  b");
  EXPECT_EQ(trimSpace(" \t\n "), "");
  EXPECT_EQ(trimSpace("caf\xC3\xA9"), "caf\xC3\xA9");  // a multi-byte last char stays
}

TEST(TextRules, LengthCountsWhatAReaderSees) {
  struct Case {
    const char* text;
    std::size_t length;
  } cases[] = {
      {"", 0},
      {"Pixel 8", 7},
      {"caf\xC3\xA9", 4},                                       // precomposed é
      {"cafe\xCC\x81", 4},                                      // e + combining acute
      {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 1},                  // thumbs up + skin tone
      {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", 1},      // woman, ZWJ, laptop
      {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xF0\x9F\x87\xAB", 2},  // DE flag + lone F
      {"\xE2\x9D\xA4\xEF\xB8\x8F", 1},                          // heart + VS16
      {"a\r\nb", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(userPerceivedLength(c.text), c.length) << c.text;
}

TEST(Base64, RoundTripsEveryLengthAndRejectsMalformedText) {
  Bytes bytes;
  for (int n = 0; n < 70; ++n) {
    auto text = base64Encode(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(base64Decode(text), bytes) << n;
    // The buffer grows after the checks, so lengths 0 to 69 are tried and each remainder modulo 3,
    // hence each padding form, occurs.
    bytes.push_back(static_cast<char>(n * 37));
  }
  // The bits split as 111110 111111 1111(00), the values 62, 63 and 60: +, / and 8, then one pad.
  EXPECT_EQ(base64Encode("\xfb\xff"), "+/8=");
  for (const char* bad : {"A", "AB=C", "A===", "ab cd", "ab-_", "=AAA", "AAAA=AAA"}) {
    EXPECT_FALSE(base64Decode(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace kestrova
