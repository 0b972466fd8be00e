#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrova {
namespace {

// The walk every reader of unchecked text shares: valid sequences read as
// their code point, anything else as one byte flagged invalid.
TEST(Utf8, StepsOverValidAndInvalidBytes) {
  struct Step {
    char32_t codePoint;
    std::size_t size;
    bool valid;
  };
  struct Case {
    std::string text;
    std::vector<Step> steps;
  } cases[] = {
      {"a", {{U'a', 1, true}}},
      {"\xC3\xA9", {{0xE9, 2, true}}},
      {"\xE2\x80\xA8", {{0x2028, 3, true}}},
      {"\xF0\x9F\x91\x8D", {{0x1F44D, 4, true}}},
      {"\x80", {{0x80, 1, false}}},  // a stray continuation byte
      {"\xF8\x80\x80\x80",
       {{0xF8, 1, false}, {0x80, 1, false}, {0x80, 1, false}, {0x80, 1, false}}},
      {"\xE2\x80", {{0xE2, 1, false}, {0x80, 1, false}}},  // cut short by the end
      {"a\xF0\x9F", {{U'a', 1, true}, {0xF0, 1, false}, {0x9F, 1, false}}},
  };
  for (const auto& c : cases) {
    std::vector<Step> steps;
    for (std::size_t i = 0; i < c.text.size();) {
      Utf8Step s = utf8At(c.text, i);
      steps.push_back({s.codePoint, s.size, s.valid});
      i += s.size;
    }
    ASSERT_EQ(steps.size(), c.steps.size()) << c.text;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      EXPECT_EQ(steps[i].codePoint, c.steps[i].codePoint) << c.text << " step " << i;
      EXPECT_EQ(steps[i].size, c.steps[i].size) << c.text << " step " << i;
      EXPECT_EQ(steps[i].valid, c.steps[i].valid) << c.text << " step " << i;
    }
  }
}

TEST(Utf8, CountsCodePointsAndUtf16Units) {
  struct Case {
    std::string text;
    std::size_t codePoints, utf16;
  } cases[] = {
      {"", 0, 0},
      {"abc", 3, 3},
      {"caf\xC3\xA9", 4, 4},
      {"\xF0\x9F\x91\x8D", 1, 2},
      {"\xE2\x9D\xA4\xEF\xB8\x8F", 2, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(codePointCount(c.text), c.codePoints) << c.text;
    EXPECT_EQ(utf16Length(c.text), c.utf16) << c.text;
  }
}

// Text from other programs reaches JSON and WebSocket text frames, which a
// browser closes on invalid UTF-8; each broken piece becomes one U+FFFD, the
// way the browser's own decoder counts them.
TEST(Utf8, MakesTextValidWithOneReplacementPerBrokenPiece) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string text, expected;
  } cases[] = {
      {"", ""},
      {"caf\xC3\xA9 \xF0\x9F\x91\x8D", "caf\xC3\xA9 \xF0\x9F\x91\x8D"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"caf\xE9", "caf" + r},                            // Latin-1
      {"\x80\xBF", r + r},                               // stray continuation bytes
      {"\xE2\x80", r},                                   // cut short by the end
      {"\xE2\x80x", r + "x"},                            // cut short by an ASCII byte
      {"\xF0\x9F\x91\xE2\x82\xAC", r + "\xE2\x82\xAC"},  // cut short by a sequence
      {"\xC0\xAF", r + r},                               // overlong
      {"\xE0\x80\xAF", r + r + r},                       // overlong, three bytes
      {"\xED\xA0\x80", r + r + r},                       // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},               // above U+10FFFF
      {"\xF8\x88\x80\x80\x80", r + r + r + r + r},       // no such lead byte
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},          // U+10FFFF itself
  };
  for (const auto& c : cases) {
    std::string made = toValidUtf8(c.text);
    EXPECT_EQ(made, c.expected) << c.text;
    EXPECT_TRUE(isValidUtf8(made)) << c.text;
  }
}

}  // namespace
}  // namespace kestrova
