/*
 * Checks the small text helpers: prefix tests with and without regard to case, lowering of ASCII
 * letters, and trimming at both ends.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(Text, PrefixesCaseAndTrimming) {
  struct Case {
    std::string_view text, prefix;
    bool starts, startsLower;
  } cases[] = {
      {"Content-Length: 4", "content-length:", false, true},
      {"content-length: 4", "content-length:", true, true},
      {"Content-Lengt", "content-length:", false, false},
      {"", "", true, true},
      {"abc", "", true, true},
      {"", "a", false, false},
      {"/verify/x", "/verify", true, true},
      {"/VERIFY", "/verify", false, true},
  };
  // The prefixes in the table are already in lower case, so the two results differ just where the
  // text has capitals.
  for (const auto& c : cases) {
    EXPECT_EQ(startsWith(c.text, c.prefix), c.starts) << c.text << " / " << c.prefix;
    EXPECT_EQ(startsWithLower(c.text, c.prefix), c.startsLower) << c.text << " / " << c.prefix;
  }

  EXPECT_EQ(lowerCase("Sec-WebSocket-Key: AbC"), "sec-websocket-key: abc");
  EXPECT_EQ(lowerCase("Caf\xC3\xA9"), "caf\xC3\xA9");  // bytes of é unchanged

  EXPECT_EQ(trimSpacesAndTabs(" \t a b \t "), "a b");
  // Trimming stops at the first other character, so the space behind "\r\n" stays too.
  EXPECT_EQ(trimSpacesAndTabs("\r\n x\r\n"), "\r\n x\r\n");  // only spaces and tabs
  EXPECT_EQ(trimSpacesAndTabs(" \t "), "");
}

}  // namespace
}  // namespace kestrova
