/*
 * Checks that names put into the pair and verify pages stay inside the text or script string they
 * were written to. The same name needs two forms: HTML entities in the page text and backslash
 * escapes in a script constant. An empty computer name is replaced by wording that fits the
 * sentence.
 */
#include <gtest/gtest.h>

#include <string>

#include "server/pair_endpoints.h"
#include "server/verify_endpoints.h"
#include "web/web_assets.h"

namespace kestrova {
namespace {

// Moves on by one character after a match, so overlapping matches count too: "aa" is found twice
// in "aaa".
std::size_t countOf(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

TEST(VerifyPage, ScriptStringsCannotEndTheStringOrTheScript) {
  // The opening bracket is always escaped, so no script tag can form, and so are U+2028 and
  // U+2029; other UTF-8 text passes through unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"a \"quote\"", R"(a \"quote\")"},
      {"back\\slash", R"(back\\slash)"},
      {"line\nbreak\r", R"(line\nbreak\r)"},
      {"</script><script>alert(1)", R"(\u003c/script>\u003cscript>alert(1))"},
      {"sep\xE2\x80\xA8para\xE2\x80\xA9", R"(sep\u2028para\u2029)"},
      {"caf\xC3\xA9 \xF0\x9F\x93\xB1", "caf\xC3\xA9 \xF0\x9F\x93\xB1"},
      {"\xE2\x80", "\xE2\x80"},  // a cut sequence stays as it was
  };
  for (const auto& [value, escaped] : cases) EXPECT_EQ(scriptStringEscape(value), escaped) << value;
}

TEST(VerifyPage, PlaceholdersAreFilledOnceEachInTheirContext) {
  // The device name itself contains placeholders. They must come out as plain text, which would
  // fail if a filled-in value were searched again.
  const std::string name = "__MAC__ \"x\" </script> __OWNER__";
  const std::string page = VerifyEndpoints::page("Box & <Co>", false, name);
  EXPECT_NE(page.find("before it can use Box &amp; &lt;Co&gt;."), std::string::npos);
  EXPECT_NE(page.find(R"(const macName = "Box & \u003cCo>";)"), std::string::npos);
  EXPECT_NE(page.find(R"(const deviceName = "__MAC__ \"x\" \u003c/script> __OWNER__";)"),
            std::string::npos);
  EXPECT_NE(page.find("const owner = false;"), std::string::npos);
  // Nothing of the values adds or ends an element.
  const std::string_view source = webAsset("verify.html");
  // Comparing with the source page keeps the check valid when the page gains or loses a script.
  EXPECT_EQ(countOf(page, "</script>"), countOf(source, "</script>"));
  EXPECT_EQ(countOf(page, "__NAME__"), 0u);

  const std::string unnamed = VerifyEndpoints::page("", true, "Phone");
  EXPECT_NE(unnamed.find("before it can use this computer."), std::string::npos);
  EXPECT_NE(unnamed.find("const owner = true;"), std::string::npos);
}

TEST(PairPage, NamesTheComputerOrThisComputerWhenNoNameIsKnown) {
  const std::string named = PairEndpoints::page("Box & <Co>");
  EXPECT_NE(named.find("<h1>Connect to Box &amp; &lt;Co&gt;</h1>"), std::string::npos);
  const std::string unnamed = PairEndpoints::page("");
  EXPECT_NE(unnamed.find("<h1>Connect to this computer</h1>"), std::string::npos);
  EXPECT_EQ(countOf(unnamed, "__MAC__"), 0u);
}

}  // namespace
}  // namespace kestrova
