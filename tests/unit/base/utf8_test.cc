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

}  // namespace
}  // namespace kestrova
