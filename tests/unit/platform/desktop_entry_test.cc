/*
 * Follows desktop entries from bytes to a catalog decision. parseDesktopEntry picks the fields and
 * the localized name out of text, readDesktopEntry does the same for a file under a size limit,
 * and catalogVerdict judges a parsed entry against the current desktop and a program search path.
 * The first two return a variant of entry or failure, which parsed() unwraps where a test expects
 * success. Tests that need real files make them in a temporary folder of their own.
 */
#include "platform/linux/desktop_entry.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace kestrova {
namespace {

using Strings = std::vector<std::string>;

// Reports a parse failure without stopping the test and returns an empty entry, so the remaining
// rows of a table still run. A fatal ASSERT cannot be used here, as it needs a function returning
// void.
DesktopEntry parsed(std::string_view text, std::string_view locale = "") {
  auto result = parseDesktopEntry(text, locale);
  if (auto* failure = std::get_if<DesktopEntryFailure>(&result)) {
    ADD_FAILURE() << describe(*failure) << " for:\n" << text;
    return {};
  }
  return std::get<DesktopEntry>(result);
}

// The stream is a temporary, so the text is flushed and the file closed before chmod runs. Setting
// the mode explicitly keeps it independent of the umask.
void writeFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), mode);
}

TEST(DesktopEntry, NameFollowsTheLocaleFromMostToLeastSpecific) {
  const std::string text =
      "[Desktop Entry]\n"
      "Name=Editor\n"
      "Name[de]=de\n"
      "Name[de_AT]=de_AT\n"
      "Name[de@euro]=de@euro\n"
      "Name[de_AT@euro]=de_AT@euro\n"
      "Name[sr@latin]=sr@latin\n"
      "Name[pt_BR]=pt_BR\n";
  // The encoding between '.' and '@' plays no part in the match. For de_CH@euro no key names the
  // country, so Name[de@euro] is found before Name[de]. sr_RS has no modifier, so Name[sr@latin]
  // is not considered and the plain Name serves.
  struct Case {
    std::string locale, name;
  } cases[] = {
      {"de_AT.UTF-8@euro", "de_AT@euro"},
      {"de_AT.UTF-8", "de_AT"},
      {"de_CH@euro", "de@euro"},
      {"de_CH.UTF-8", "de"},
      {"de", "de"},
      {"sr_RS@latin", "sr@latin"},
      {"sr_RS", "Editor"},
      {"pt", "Editor"},  // a country's name does not serve the bare language
      {"fr_FR.UTF-8", "Editor"},
      {"", "Editor"},
      {"C.UTF-8", "Editor"},
      {"POSIX", "Editor"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(text, c.locale).name, c.name) << c.locale;

  EXPECT_EQ(localizedKeys("Name", "de_AT.UTF-8@euro"),
            (Strings{"Name[de_AT@euro]", "Name[de_AT]", "Name[de@euro]", "Name[de]", "Name"}));
  // Without any Name, the entry has none, whatever the locale.
  EXPECT_EQ(parsed("[Desktop Entry]\nName[de]=de\n", "fr").name, "");
}

// The arguments are tried in order, and an empty string counts as unset, just like a null pointer.
// With nothing set the locale is empty, which selects the plain Name.
TEST(DesktopEntry, LocaleIsTakenFromTheFirstVariableSet) {
  EXPECT_EQ(messagesLocale("fr_FR", "de_DE", "it_IT"), "fr_FR");
  EXPECT_EQ(messagesLocale("", "de_DE", "it_IT"), "de_DE");
  EXPECT_EQ(messagesLocale(nullptr, nullptr, "it_IT"), "it_IT");
  EXPECT_EQ(messagesLocale(nullptr, "", nullptr), "");
}

// The lines a file may hold, one file per row, read into the fields the
// catalog uses.
TEST(DesktopEntry, ReadsTheDesktopEntryGroupOnly) {
  // Values are trimmed before escapes are undone, which is why "\sapp\s " keeps a space on each
  // side of app. An unknown escape such as \x keeps its backslash. In the Exec row the file holds
  // two backslashes before $HOME and one is left for Exec's own quoting. Of the bad bytes, C0 AF
  // gives two replacement characters, but the cut-off sequence F0 9F gives one.
  struct Case {
    const char* what;
    std::string text;
    std::string name, exec, icon;
  } cases[] = {
      {"string escapes", "[Desktop Entry]\nName=a\\sb\\nc\\td\\re\\\\f\\x\nExec=app\nIcon=\\s\\s\n",
       "a b\nc\td\re\\f\\x", "app", "  "},
      {"spaces around = and at the end do not count, \\s does",
       "[Desktop Entry]\nName  =  Two Words \t\nExec=\\sapp\\s \n", "Two Words", " app ", ""},
      {"CRLF", "[Desktop Entry]\r\nName=Editor\r\nExec=editor %f\r\nIcon=ed\r\n", "Editor",
       "editor %f", "ed"},
      {"comments, blank and indented lines, a line without =",
       "# comment\n\n[Desktop Entry]\n# Name=Commented\n\n   Name=Editor\nnot a key\n"
       "\tExec=editor\n",
       "Editor", "editor", ""},
      {"keys before the group and in other groups are ignored",
       "Name=Before\n[Desktop Action new-window]\nName=Action\nExec=action\n"
       "[Desktop Entry]\nName=Editor\nExec=editor\n[Desktop Action private]\nExec=other\n"
       "Icon=other\n[Desktop Entry]\nName=Second group\n",
       "Editor", "editor", ""},
      {"a key given twice: the last value", "[Desktop Entry]\nName=One\nName=Two\nExec=x\n", "Two",
       "x", ""},
      {"Exec keeps its own quoting escapes once the string's are undone",
       "[Desktop Entry]\nExec=sh -c \"echo \\\\$HOME \\\\\\\\ \\\\\"\"\n", "",
       "sh -c \"echo \\$HOME \\\\ \\\"\"", ""},
      {"invalid UTF-8 becomes U+FFFD",
       "[Desktop Entry]\nName=Caf\xE9\nExec=app \xC0\xAF\nIcon=\xF0\x9F\n", "Caf\xEF\xBF\xBD",
       "app \xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {"no line break at the end", "[Desktop Entry]\nName=Last", "Last", "", ""},
  };
  for (const auto& c : cases) {
    DesktopEntry entry = parsed(c.text);
    EXPECT_EQ(entry.name, c.name) << c.what;
    EXPECT_EQ(entry.exec, c.exec) << c.what;
    EXPECT_EQ(entry.icon, c.icon) << c.what;
  }
}

TEST(DesktopEntry, ReadsEveryCatalogField) {
  DesktopEntry entry = parsed(
      "[Desktop Entry]\r\n"
      "Type=Application\r\n"
      "Name=Editor\r\n"
      "Exec=editor %U\r\n"
      "TryExec=editor\r\n"
      "Icon=/opt/editor/icon.png\r\n"
      "Path=/opt/editor\\swork\r\n"
      "NoDisplay=true\r\n"
      "Hidden=1\r\n"
      "OnlyShowIn=GNOME;X\\;Y;;KDE\r\n"
      "NotShowIn=a\\\\;b\r\n"
      "Terminal=true\r\n"
      "StartupWMClass=editor-main\r\n");
  EXPECT_EQ(entry.type, "Application");
  EXPECT_EQ(entry.exec, "editor %U");
  EXPECT_EQ(entry.tryExec, "editor");
  EXPECT_EQ(entry.icon, "/opt/editor/icon.png");
  EXPECT_EQ(entry.path, "/opt/editor work");
  EXPECT_TRUE(entry.noDisplay);
  EXPECT_TRUE(entry.hidden);
  // An escaped semicolon stays inside its item, and the empty item between ";;" is left out.
  EXPECT_EQ(entry.onlyShowIn, (Strings{"GNOME", "X;Y", "KDE"}));
  // The file has two backslashes before the semicolon: they make one literal backslash, so the
  // semicolon still separates.
  EXPECT_EQ(entry.notShowIn, (Strings{"a\\", "b"}));
  EXPECT_TRUE(entry.terminal);
  EXPECT_EQ(entry.startupWMClass, "editor-main");

  // Only "true" and "1" have counted as true above; other spellings, including a capital T, read
  // as false.
  for (const char* value : {"false", "0", "yes", "True", ""}) {
    std::string text = std::string("[Desktop Entry]\nNoDisplay=") + value + "\n";
    EXPECT_FALSE(parsed(text).noDisplay) << value;
  }
}

TEST(DesktopEntry, NoEntryGroupGivesNoEntry) {
  // The group header must match exactly: one without its closing bracket or in lower case opens no
  // entry group, and the keys below it are not used.
  for (std::string text :
       {"", "Name=Editor\nExec=editor\n", "[Desktop Action new]\nName=Editor\nExec=editor\n",
        "[Desktop Entry \nName=x\n", "[desktop entry]\nName=x\n"}) {
    auto result = parseDesktopEntry(text, "");
    ASSERT_TRUE(std::holds_alternative<DesktopEntryFailure>(result)) << text;
    EXPECT_EQ(std::get<DesktopEntryFailure>(result), DesktopEntryFailure::noEntryGroup) << text;
  }
}

TEST(DesktopEntry, ReaderRefusesFilesOverTheLimitAndWhatIsNoFile) {
  test::TempFolder folder;
  const std::string head = "[Desktop Entry]\nName=Big\n";
  // Pads with one long comment line so the entry still parses. The 1 taken off makes room for the
  // final line break, which brings the size to the limit exactly; over.desktop adds one byte more.
  std::string full = head + std::string(kDesktopEntryMaxBytes - head.size() - 1, '#') + "\n";
  ASSERT_EQ(full.size(), kDesktopEntryMaxBytes);
  writeFile(folder.path() + "/limit.desktop", full);
  writeFile(folder.path() + "/over.desktop", full + "\n");
  writeFile(folder.path() + "/small.desktop", head);
  std::filesystem::create_symlink(folder.path() + "/small.desktop",
                                  folder.path() + "/link.desktop");
  std::filesystem::create_directory(folder.path() + "/folder.desktop");
  // A plain blocking open of a FIFO waits until a writer comes, so the reader has to turn it down
  // without hanging the test.
  ASSERT_EQ(::mkfifo((folder.path() + "/fifo.desktop").c_str(), 0644), 0);

  // The limit is inclusive: small.desktop passes with its own size as the limit and fails with one
  // byte less. A symlink to a regular file is followed. No failure given means the file must be
  // read.
  struct Case {
    std::string file;
    std::size_t limit;
    std::optional<DesktopEntryFailure> failure;
  } cases[] = {
      {"limit.desktop", kDesktopEntryMaxBytes, std::nullopt},
      {"over.desktop", kDesktopEntryMaxBytes, DesktopEntryFailure::tooLarge},
      {"small.desktop", head.size(), std::nullopt},
      {"small.desktop", head.size() - 1, DesktopEntryFailure::tooLarge},
      {"link.desktop", kDesktopEntryMaxBytes, std::nullopt},
      {"missing.desktop", kDesktopEntryMaxBytes, DesktopEntryFailure::unreadable},
      {"folder.desktop", kDesktopEntryMaxBytes, DesktopEntryFailure::unreadable},
      {"fifo.desktop", kDesktopEntryMaxBytes, DesktopEntryFailure::unreadable},
  };
  for (const auto& c : cases) {
    auto result = readDesktopEntry(folder.path() + "/" + c.file, "", c.limit);
    if (c.failure) {
      ASSERT_TRUE(std::holds_alternative<DesktopEntryFailure>(result)) << c.file;
      EXPECT_EQ(std::get<DesktopEntryFailure>(result), *c.failure) << c.file << " " << c.limit;
    } else {
      ASSERT_TRUE(std::holds_alternative<DesktopEntry>(result)) << c.file << " " << c.limit;
      EXPECT_EQ(std::get<DesktopEntry>(result).name, "Big") << c.file;
    }
  }
}

TEST(DesktopEntry, CatalogKeepsOnlyWindowedAppsForThisDesktop) {
  test::TempFolder folder;
  const std::string bin = folder.path() + "/bin";
  std::filesystem::create_directory(bin);
  writeFile(bin + "/tool", "#!/bin/sh\n", 0755);
  // Exists but is not executable, so TryExec=plain must count as missing even though a file of
  // that name is found.
  writeFile(bin + "/plain", "not a program\n", 0644);
  // The first folder does not exist, so the search has to go on to the second.
  const std::string path = "/nonexistent:" + bin;

  // The desktop is a colon-separated list compared with case. When it is empty, OnlyShowIn rejects
  // the entry and NotShowIn does not. With KDE:GNOME, KDE comes first and is in OnlyShowIn, so the
  // entry is kept; with GNOME:KDE, GNOME comes first and is in NotShowIn, so it is not. Each
  // rejected row gives one reason for rejection, so its verdict does not depend on the order of
  // the checks.
  struct Case {
    std::string lines;  // after "[Desktop Entry]\nName=App\n"
    std::string desktop;
    CatalogVerdict verdict;
  } cases[] = {
      {"Type=Application\nExec=tool\n", "GNOME", CatalogVerdict::kept},
      {"Type=Link\nExec=tool\nURL=https://example.invalid/\n", "", CatalogVerdict::notApplication},
      {"Exec=tool\n", "", CatalogVerdict::notApplication},
      {"Type=Application\n", "", CatalogVerdict::noExec},
      {"Type=Application\nExec=\n", "", CatalogVerdict::noExec},
      {"Type=Application\nExec=tool\nNoDisplay=true\n", "", CatalogVerdict::noDisplay},
      {"Type=Application\nExec=tool\nNoDisplay=false\n", "", CatalogVerdict::kept},
      {"Type=Application\nExec=tool\nHidden=true\n", "", CatalogVerdict::hidden},
      {"Type=Application\nExec=tool\nOnlyShowIn=KDE;\n", "GNOME", CatalogVerdict::notShownHere},
      {"Type=Application\nExec=tool\nOnlyShowIn=KDE;\n", "", CatalogVerdict::notShownHere},
      {"Type=Application\nExec=tool\nOnlyShowIn=KDE;GNOME;\n", "ubuntu:GNOME",
       CatalogVerdict::kept},
      {"Type=Application\nExec=tool\nOnlyShowIn=gnome;\n", "GNOME", CatalogVerdict::notShownHere},
      {"Type=Application\nExec=tool\nNotShowIn=GNOME;\n", "ubuntu:GNOME",
       CatalogVerdict::notShownHere},
      {"Type=Application\nExec=tool\nNotShowIn=GNOME;\n", "XFCE", CatalogVerdict::kept},
      {"Type=Application\nExec=tool\nNotShowIn=GNOME;\n", "", CatalogVerdict::kept},
      // The first desktop named in either list decides.
      {"Type=Application\nExec=tool\nOnlyShowIn=KDE;\nNotShowIn=GNOME;\n", "KDE:GNOME",
       CatalogVerdict::kept},
      {"Type=Application\nExec=tool\nOnlyShowIn=KDE;\nNotShowIn=GNOME;\n", "GNOME:KDE",
       CatalogVerdict::notShownHere},
      {"Type=Application\nExec=tool\nTryExec=tool\n", "", CatalogVerdict::kept},
      {"Type=Application\nExec=tool\nTryExec=" + bin + "/tool\n", "", CatalogVerdict::kept},
      {"Type=Application\nExec=tool\nTryExec=" + bin + "/plain\n", "",
       CatalogVerdict::tryExecMissing},
      {"Type=Application\nExec=tool\nTryExec=plain\n", "", CatalogVerdict::tryExecMissing},
      {"Type=Application\nExec=tool\nTryExec=missing\n", "", CatalogVerdict::tryExecMissing},
      {"Type=Application\nExec=tool\nTerminal=true\n", "", CatalogVerdict::terminal},
      {"Type=Application\nExec=tool\nTerminal=false\n", "", CatalogVerdict::kept},
  };
  for (const auto& c : cases) {
    DesktopEntry entry = parsed("[Desktop Entry]\nName=App\n" + c.lines);
    EXPECT_EQ(catalogVerdict(entry, c.desktop, path), c.verdict)
        << c.lines << "in " << c.desktop << ": "
        << describe(catalogVerdict(entry, c.desktop, path));
  }
}

}  // namespace
}  // namespace kestrova
