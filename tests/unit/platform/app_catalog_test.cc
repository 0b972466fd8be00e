#include "platform/linux/app_catalog.h"

#include <gtest/gtest.h>

#include <QImage>
#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "platform/linux/app_icon.h"
#include "tests/support/app_icon_check.h"
#include "tests/support/temp_folder.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

void writeProgram(const fs::path& path) {
  writeText(path, "#!/bin/sh\n");
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

void writePng(const fs::path& path, QRgb colour) {
  fs::create_directories(path.parent_path());
  QImage image(48, 48, QImage::Format_ARGB32);
  image.fill(colour);
  ASSERT_TRUE(image.save(QString::fromStdString(path.string()), "PNG")) << path;
}

// An application entry named `name` starting "fakeapp"; `more` lines come
// after, and a key given again there wins.
std::string entry(const std::string& name, const std::string& more = "") {
  return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=fakeapp\n" + more;
}

// Where a row's file goes: the data folders, in the order scanned.
enum Where { user, local, system };

struct Row {
  Where where;
  std::string file;  // under applications/
  std::string text;
  std::string listedAs;  // the name it is listed under; "" when left out
  const char* why;
};

const std::vector<Row> kRows = {
    // The user's own entry hides the system's of the same desktop-file ID,
    // also when it deletes it, and a subfolder gives the ID with '-'.
    {user, "same.desktop", entry("Same here"), "Same here", "the user's own entry"},
    {system, "same.desktop", entry("Same system"), "", "hidden by the user's entry"},
    {user, "gone.desktop", entry("Gone", "Hidden=true\n"), "", "deleted by the user"},
    {system, "gone.desktop", entry("Gone system"), "", "the user deleted it"},
    {user, "kde-sub.desktop", entry("Sub here"), "Sub here", "hides kde/sub.desktop"},
    {system, "kde/sub.desktop", entry("Sub system"), "", "ID kde-sub.desktop taken"},
    {system, "kde/only.desktop", entry("Only in kde"), "Only in kde", "subfolder entry"},
    // The first entry of a name wins, across folders and within one.
    {local, "twin-a.desktop", entry("Twin"), "Twin", "first of its name"},
    {local, "twin-b.desktop", entry("Twin"), "", "second of its name"},
    {system, "twin-c.desktop", entry("Twin"), "", "third of its name"},
    // This program's own entry, through $PATH; it claims no name.
    {local, "kestrova-own.desktop", entry("Kestrova", "Exec=kestrova --x\n"), "", "own entry"},
    {system, "kestrova-other.desktop", entry("Kestrova"), "Kestrova", "name not claimed"},
    {system, "own-absolute.desktop", entry("Own", "Exec=@BIN@/kestrova\n"), "", "own by path"},
    // Entries a menu does not show; none claims its name.
    {local, "nodisplay.desktop", entry("Quiet", "NoDisplay=true\n"), "", "NoDisplay"},
    {local, "hidden.desktop", entry("Deleted", "Hidden=true\n"), "", "Hidden"},
    {local, "only-kde.desktop", entry("Desk", "OnlyShowIn=KDE;\n"), "", "OnlyShowIn"},
    {system, "only-here.desktop", entry("Desk", "OnlyShowIn=KDE;Test;\n"), "Desk", "OnlyShowIn"},
    {local, "not-here.desktop", entry("Shy", "NotShowIn=Test;\n"), "", "NotShowIn"},
    {local, "tryexec-missing.desktop", entry("Try", "TryExec=absent\n"), "", "TryExec absent"},
    {system, "tryexec-found.desktop", entry("Try", "TryExec=fakeapp\n"), "Try", "TryExec found"},
    {local, "terminal.desktop", entry("Shell", "Terminal=true\n"), "", "Terminal"},
    {local, "link.desktop", entry("Web", "Type=Link\nURL=https://example.org\n"), "", "Link"},
    {local, "no-exec.desktop", entry("Bare", "Exec=\n"), "", "no Exec"},
    {local, "no-name.desktop", "[Desktop Entry]\nType=Application\nExec=fakeapp\n", "", "no Name"},
    // An Exec that does not expand could never start.
    {local, "unclosed.desktop", entry("Quote", "Exec=fakeapp \"open\n"), "", "unclosed quote"},
    {local, "field-code.desktop", entry("Code", "Exec=fakeapp %x\n"), "", "unknown field code"},
    {local, "reserved.desktop", entry("Pipe", "Exec=fakeapp | other\n"), "", "reserved char"},
    // Not .desktop files, a file name the page could not send back, and a
    // file in no [Desktop Entry] form.
    {local, "readme.txt", entry("Readme"), "", "not .desktop"},
    {local, "bad-\xff.desktop", entry("Latin"), "", "path not UTF-8"},
    {local, "empty.desktop", "", "", "no entry group"},
    // Subfolders 8 levels down are read, 9 are not.
    {system, "1/2/3/4/5/6/7/8/deep.desktop", entry("Deep"), "Deep", "8 levels"},
    {system, "1/2/3/4/5/6/7/8/9/deeper.desktop", entry("Deeper"), "", "9 levels"},
    // The localized name, sorted as a person reads: case does not count,
    // equal names keep the order they were found in.
    {user, "upper-mail.desktop", entry("MAIL"), "MAIL", "found first"},
    {system, "lower-mail.desktop", entry("mail"), "mail", "found second"},
    {local, "notes.desktop", entry("Notes", "Name[de]=Notizen\nIcon=notes\n"), "Notizen",
     "localized"},
    {system, "zebra.desktop", entry("zebra", "Icon=@SHARE@/pics/zebra.png\n"), "zebra",
     "absolute icon"},
    {system, "plain.desktop", entry("Plain", "Icon=no-such-icon\n"), "Plain", "icon missing"},
};

const std::vector<std::string> kOrder = {
    "Deep",  "Desk",      "Kestrova", "MAIL", "mail", "Notizen", "Only in kde",
    "Plain", "Same here", "Sub here", "Try",  "Twin", "zebra"};

class AppCatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path root = folder_.path();
    folders_ = {root / "user", root / "local", root / "system"};
    for (const Row& row : kRows) {
      std::string text = row.text;
      replace(text, "@BIN@", (root / "bin").string());
      replace(text, "@SHARE@", folders_[system].string());
      writeText(pathOf(row), text);
    }
    writeProgram(root / "bin/fakeapp");
    writeProgram(root / "bin/kestrova");
    // Like /proc/self/exe: a link to the program's file.
    fs::create_symlink(root / "bin/kestrova", root / "self-exe");
    // A link back up: the loop is not followed.
    fs::create_symlink("..", folders_[system] / "applications/kde/up");
    writePng(folders_[local] / "icons/hicolor/96x96/apps/notes.png", qRgb(255, 0, 0));
    writePng(folders_[system] / "pics/zebra.png", qRgb(0, 0, 255));
    // Folders that cannot be listed: missing, a file, a link to itself.
    writeText(root / "file/applications", "not a folder");
    fs::create_directories(root / "loop");
    fs::create_symlink("applications", root / "loop/applications");

    scan_.dataFolders = {folders_[user].string(),        (root / "missing").string(),
                         (root / "file").string(),       (root / "loop").string(),
                         folders_[local].string() + "/", folders_[system].string()};
    scan_.locale = "de_DE.UTF-8";
    scan_.currentDesktop = "Test";
    scan_.searchPath = (root / "bin").string();
    scan_.ownProgram = (root / "self-exe").string();
  }

  static void replace(std::string& text, const std::string& from, const std::string& to) {
    if (auto at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
  }

  std::string pathOf(const Row& row) const {
    return (folders_[row.where] / "applications" / row.file).string();
  }

  Catalog build() {
    IconFinder icons(IconSearch{"", scan_.dataFolders, folder_.path() + "/pixmaps"}, kAppIconSide);
    AppNameOrder order("en_US");
    return buildCatalog(scan_, icons, order);
  }

  test::TempFolder folder_;
  std::vector<fs::path> folders_;
  CatalogScan scan_;
};

TEST_F(AppCatalogTest, ListsEachAppOnceByTheRules) {
  Catalog catalog = build();
  std::map<std::string, std::string> nameByPath;
  for (const CatalogApp& app : catalog.apps) nameByPath[app.path] = app.name;
  for (const Row& row : kRows) {
    // The local folder is given with a trailing '/', which paths do not keep.
    auto found = nameByPath.find(pathOf(row));
    if (row.listedAs.empty()) {
      EXPECT_TRUE(found == nameByPath.end()) << row.file << " listed: " << row.why;
    } else if (found == nameByPath.end()) {
      ADD_FAILURE() << row.file << " not listed: " << row.why;
    } else {
      EXPECT_EQ(found->second, row.listedAs) << row.file << ": " << row.why;
    }
  }
  std::vector<std::string> names;
  for (const CatalogApp& app : catalog.apps) names.push_back(app.name);
  EXPECT_EQ(names, kOrder);
  std::set<std::string> paths;
  for (const CatalogApp& app : catalog.apps) paths.insert(app.path);
  EXPECT_EQ(catalog.paths, paths);
}

TEST_F(AppCatalogTest, JsonCarriesNamesPathsAndIcons) {
  Catalog catalog = build();
  boost::json::value message = boost::json::parse(catalogJson(catalog.apps));
  EXPECT_EQ(message.at("t"), "catalog");
  const boost::json::array& apps = message.at("apps").as_array();
  ASSERT_EQ(apps.size(), kOrder.size());
  std::map<std::string, std::string> iconByName;
  for (const boost::json::value& app : apps) {
    EXPECT_EQ(app.as_object().size(), 3u);
    EXPECT_TRUE(app.at("path").is_string());
    iconByName[std::string(app.at("name").as_string())] = app.at("icon").as_string();
  }
  auto notes = test::decodeAppIcon(iconByName["Notizen"]);
  ASSERT_TRUE(notes);
  EXPECT_EQ(notes->pixel(36, 36), qRgb(255, 0, 0));
  auto zebra = test::decodeAppIcon(iconByName["zebra"]);
  ASSERT_TRUE(zebra);
  EXPECT_EQ(zebra->pixel(36, 36), qRgb(0, 0, 255));
  EXPECT_EQ(iconByName["Plain"], "");
  EXPECT_EQ(iconByName["Twin"], "");
}

TEST(AppCatalogJson, MakesEveryStringValidUtf8) {
  std::string text = catalogJson({{"Caf\xe9", "/apps/\xff.desktop", "ab\xc3"}});
  EXPECT_TRUE(isValidUtf8(text));
  boost::json::value message = boost::json::parse(text);
  const boost::json::value& app = message.at("apps").at(0);
  EXPECT_EQ(app.at("name"), "Caf\xef\xbf\xbd");
  EXPECT_EQ(app.at("path"), "/apps/\xef\xbf\xbd.desktop");
  EXPECT_EQ(app.at("icon"), "ab\xef\xbf\xbd");
  EXPECT_EQ(catalogJson({}), R"({"t":"catalog","apps":[]})");
}

TEST(XdgDataFolders, FollowsTheBaseDirectoryRules) {
  using Folders = std::vector<std::string>;
  EXPECT_EQ(xdgDataFolders(nullptr, nullptr, "/home/ann"),
            (Folders{"/home/ann/.local/share", "/usr/local/share", "/usr/share"}));
  EXPECT_EQ(xdgDataFolders("", "", "/home/ann"),
            (Folders{"/home/ann/.local/share", "/usr/local/share", "/usr/share"}));
  EXPECT_EQ(xdgDataFolders("/data", "/a::relative:/b", "/home/ann"),
            (Folders{"/data", "/a", "/b"}));
  EXPECT_EQ(xdgDataFolders("relative", "/a", nullptr), (Folders{"/a"}));
  EXPECT_EQ(xdgDataFolders(nullptr, "/a", ""), (Folders{"/a"}));
}

}  // namespace
}  // namespace kestrova
