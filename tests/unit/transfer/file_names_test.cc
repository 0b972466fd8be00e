/*
 * Checks the helpers that turn names and URL lists from outside into names and paths usable on
 * disk. cleanName() reduces a given name to one plain file name, unique() then finds a variant
 * that its predicate does not report as taken, and the two list functions extract local paths from
 * copied file URLs. The tests are tables of input and expected output, plus one extreme input for
 * each helper.
 */
#include "transfer/file_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "transfer/file_urls.h"

namespace kestrova {
namespace {

TEST(CleanName, MakesASafeNameOfWhatAPageSays) {
  std::string smileys;
  for (int i = 0; i < 100; ++i) smileys += "\xf0\x9f\x98\x80";  // 😀
  struct Case {
    std::string given;
    std::string expected;
  };
  // What precedes the last slash goes, then leading dots, and a colon or control character inside
  // becomes a hyphen: "../../.hidden:file" gives "hidden-file". A name with nothing left gets the
  // fallback. The NUL case passes its length of 10, since the string would otherwise end at the
  // NUL.
  const std::vector<Case> cases = {
      {"report.pdf", "report.pdf"},
      {"../../.hidden:file", "hidden-file"},
      {"", "From Kestrova"},
      {".", "From Kestrova"},
      {"....", "From Kestrova"},
      {"a/b/", "From Kestrova"},
      {"  \t spaced name.txt \n", "spaced name.txt"},
      {std::string("nul\0inside", 10), "nul-inside"},
      {"line\nbreak", "line-break"},
      {std::string(300, 'a'), std::string(200, 'a')},
  };
  for (const Case& c : cases) EXPECT_EQ(cleanName(c.given), c.expected) << c.given;

  // 100 four-byte characters are 400 bytes: cut at a character until the
  // name and " 999" fit the 255 bytes of a Linux name.
  std::string cut = cleanName(smileys + ".txt");
  // That leaves 251 bytes for the name, so at most 62 whole smileys, or 248 bytes. The extension
  // is lost in the cut.
  EXPECT_LE(cut.size() + 4, 255u);
  EXPECT_EQ(cut.size() % 4, 0u);
  EXPECT_EQ(cut, smileys.substr(0, cut.size()));
}

TEST(UniqueName, TriesNumberedNamesThenAUUID) {
  struct Case {
    std::string name;
    std::set<std::string> taken;
    std::string expected;
  };
  // Numbers start at 2 and go before the last extension only.
  const std::vector<Case> cases = {
      {"notes.txt", {}, "notes.txt"},
      {"notes.txt", {"notes.txt"}, "notes 2.txt"},
      {"notes.txt", {"notes.txt", "notes 2.txt"}, "notes 3.txt"},
      {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar 2.gz"},
      {"README", {"README"}, "README 2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unique(c.name, [&](const std::string& n) { return c.taken.count(n) > 0; }),
              c.expected);
  }
  // With every name taken the search must still end: 36 characters of UUID replace the stem and
  // the extension stays.
  std::string last = unique("photo.jpg", [](const std::string&) { return true; });
  EXPECT_EQ(last.size(), 36u + 4u);
  EXPECT_EQ(last.substr(36), ".jpg");
  for (char c : last.substr(0, 36)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || c == '-');
}

TEST(FileUrls, OnlyFilesOfThisHost) {
  const std::string list =
      "# a comment\r\n"
      "file:///home/a/My%20Notes.txt\r\n"
      "file://localhost/home/a/b.txt\n"
      "file://thishost/home/a/c.txt\n"
      "file://elsewhere/home/a/d.txt\n"
      "https://example.org/e.txt\n"
      "file:///home/a/bad%zzescape\n"
      "file:///home/a/nul%00inside\n"
      "file:relative/path\n"
      "FILE:///home/a/upper.txt\n";
  EXPECT_EQ(filePathsOfUriList(list, "thishost"),
            (std::vector<std::string>{"/home/a/My Notes.txt", "/home/a/b.txt", "/home/a/c.txt",
                                      "/home/a/upper.txt"}));
  EXPECT_EQ(filePathsOfCopiedFiles("copy\nfile:///home/a/x.png\nfile:///home/a/y.png", ""),
            (std::vector<std::string>{"/home/a/x.png", "/home/a/y.png"}));
  // Without a leading line such as "copy" even a valid URL gives no path.
  EXPECT_TRUE(filePathsOfCopiedFiles("file:///home/a/x.png", "").empty());

  // A huge list costs a bounded amount of work.
  std::string huge;
  for (int i = 0; i < 100000; ++i) huge += "file:///f" + std::to_string(i) + "\n";
  // Every line is a valid URL, so the result's size shows how many lines were looked at.
  EXPECT_EQ(filePathsOfUriList(huge, "").size(), kFileUrlMaxLines);
}

}  // namespace
}  // namespace kestrova
