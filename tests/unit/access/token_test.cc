/*
 * Checks token comparison and the two identifier makers, which take their bytes from a
 * RandomSource passed in. The system source serves for shape and uniqueness, a fixed ramp for
 * exact output.
 */
#include "access/token.h"

#include <gtest/gtest.h>

#include <set>

namespace kestrova {
namespace {

TEST(Token, EqualComparesWholeStrings) {
  struct Case {
    std::string a, b;
    bool equal;
  } cases[] = {
      {"", "", false},  // an empty token never matches, not even itself
      {"", "x", false},
      {"abc", "abc", true},
      {"abc", "abd", false},
      {"abc", "abcd", false},
      {"abcd", "abc", false},
      {"zbc", "abc", false},
      {std::string("a\0b", 3), std::string("a\0c", 3), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equal(c.a, c.b), c.equal) << '"' << c.a << "\" vs \"" << c.b << '"';
  }
}

TEST(Token, IdentifiersAreLowerHexOfTheRightLength) {
  auto random = systemRandom();
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string token = randomToken(random);
    std::string id = shortID(random);
    EXPECT_EQ(token.size(), 48u);
    EXPECT_EQ(id.size(), 12u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(token);
  }
  // The set drops duplicates, so 50 entries mean that no token came twice.
  EXPECT_EQ(seen.size(), 50u);
}

TEST(Token, HexEncodesEveryByteOfTheSource) {
  // A predictable source makes the hex exact: six bytes from 0xF0 to 0xF5 give the 12 digits, high
  // nibble first. A skipped or reordered byte would show at once.
  RandomSource ramp = [](unsigned char* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(0xF0 + i);
  };
  EXPECT_EQ(shortID(ramp), "f0f1f2f3f4f5");
}

}  // namespace
}  // namespace kestrova
