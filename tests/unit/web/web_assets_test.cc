#include "web/web_assets.h"

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// Binary mode keeps line endings and high bytes as they are. A file that does not open fails the
// test but still returns an empty string, because ASSERT cannot be used in a function that returns
// a value.
std::string readSource(std::string_view name) {
  std::ifstream in(std::string(KESTROVA_WEB_SOURCE_DIR) + "/" + std::string(name),
                   std::ios::binary);
  EXPECT_TRUE(in.is_open()) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that contains the pattern is not
  // replaced again: "a" to "aa" ends after one pass. The pattern must not be empty, since it would
  // match at every position without end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

size_t countOf(std::string_view text, std::string_view needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

TEST(WebAssetsTest, BinaryAssetIsTheFileUnchanged) {
  const std::string onDisk = readSource("icon.png");
  // An unknown name also gives empty content, so without this check two empty values could pass as
  // equal.
  ASSERT_FALSE(onDisk.empty());
  // PNG signature first: the bytes were read as binary, high bytes and NULs kept.
  ASSERT_EQ(onDisk.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(webAsset("icon.png"), onDisk);
}

// The page as served is the source with each included file put inline, and
// nothing else changed.
TEST(WebAssetsTest, PageIsTheSourceWithItsIncludesInlined) {
  std::string expected = readSource("pair.html");
  expected = replaceAll(expected, "<script src=\"pair_logic.js\"></script>",
                        "<script>\n" + readSource("pair_logic.js") + "</script>");
  expected = replaceAll(expected, "<link rel=\"stylesheet\" href=\"page_look.css\">",
                        "<style>\n" + readSource("page_look.css") + "</style>");
  // Proves that at least one tag was found; replaceAll leaves the text as it is when the tag is
  // spelled differently.
  ASSERT_NE(expected, readSource("pair.html"));
  EXPECT_EQ(webAsset("pair.html"), expected);
}

// The web client is served as one file: its logic, page scripts and style
// are all inlined, in the order the source names them.
TEST(WebAssetsTest, ClientPageIsTheSourceWithEveryIncludeInlined) {
  std::string expected = readSource("client.html");
  for (std::string_view script : {"screen_logic.js", "input_logic.js", "shell_logic.js",
                                  "apps_logic.js", "transfer_logic.js", "lock_logic.js",
                                  "client_page.js", "client_input.js", "client_shell.js",
                                  "client_apps.js", "client_transfer.js", "client_lock.js"}) {
    const std::string tag = "<script src=\"" + std::string(script) + "\"></script>";
    ASSERT_EQ(countOf(expected, tag), 1u) << script;
    expected = replaceAll(expected, tag, "<script>\n" + readSource(script) + "</script>");
  }
  expected = replaceAll(expected, "<link rel=\"stylesheet\" href=\"client_look.css\">",
                        "<style>\n" + readSource("client_look.css") + "</style>");
  const std::string_view page = webAsset("client.html");
  EXPECT_EQ(page, expected);
  EXPECT_EQ(countOf(page, "<script src="), 0u);
  EXPECT_EQ(countOf(page, "rel=\"stylesheet\""), 0u);
}

TEST(WebAssetsTest, PageKeepsOneMacPlaceholderAndNoExternalFiles) {
  const std::string_view page = webAsset("pair.html");
  EXPECT_EQ(countOf(page, "__MAC__"), 1u);
  EXPECT_EQ(countOf(page, "<script src="), 0u);
  EXPECT_EQ(countOf(page, "rel=\"stylesheet\""), 0u);
}

TEST(WebAssetsTest, UnknownNamesGiveNothing) {
  const std::string_view names[] = {"", "pair", "PAIR.HTML", "/pair.html", "./icon.png",
                                    "icon.png ", std::string_view("icon.png\0", 9),
                                    // Inlined into the page, not served on their own.
                                    "pair_logic.js", "page_look.css", "screen_logic.js",
                                    "input_logic.js", "shell_logic.js", "apps_logic.js",
                                    "client_page.js", "client_input.js", "client_shell.js",
                                    "client_apps.js", "transfer_logic.js", "client_transfer.js",
                                    "lock_logic.js", "client_lock.js", "client_look.css",
                                    "CMakeLists.txt"};
  for (std::string_view name : names) {
    EXPECT_TRUE(webAsset(name).empty()) << "'" << name << "'";
  }
}

}  // namespace
}  // namespace kestrova
