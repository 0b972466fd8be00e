#include "platform/linux/app_icon.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QColor>
#include <QImage>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "tests/support/app_icon_check.h"
#include "tests/support/temp_folder.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

const QRgb kRed = qRgb(255, 0, 0);
const QRgb kBlue = qRgb(0, 0, 255);
const QRgb kGreen = qRgb(0, 128, 0);
const QRgb kYellow = qRgb(255, 255, 0);
const QRgb kGrey = qRgb(128, 128, 128);

void writeImage(const fs::path& path, int width, int height, QRgb colour, const char* format) {
  fs::create_directories(path.parent_path());
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(colour);
  ASSERT_TRUE(image.save(QString::fromStdString(path.string()), format)) << path;
}

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

void writeSvg(const fs::path& path, const char* fill) {
  writeText(path, std::string("<svg xmlns='http://www.w3.org/2000/svg' width='48' height='48' "
                              "viewBox='0 0 48 48'><rect width='48' height='48' fill='") +
                      fill + "'/></svg>");
}

QRgb centre(const QImage& icon) { return icon.pixel(36, 36); }

// A private icon tree: a user data folder and a system one, a theme "Slate"
// with an index that inherits "Chalk", hicolor without an index in the user
// folder, and a pixmaps folder.
class AppIconTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::path system = systemDir();
    writeText(system / "icons/Slate/index.theme",
              "[Icon Theme]\nName=Slate\nInherits=Chalk\n"
              "Directories=symbolic/apps,48x48/apps,96x96/apps,scalable/apps,../../out\n\n"
              "[../../out]\nSize=96\nType=Fixed\n\n"
              "[symbolic/apps]\nSize=16\nType=Scalable\nMinSize=8\nMaxSize=32\n\n"
              "[48x48/apps]\nSize=48\nType=Fixed\n\n"
              "[96x96/apps]\nSize=96\nType=Fixed\n\n"
              "[scalable/apps]\nSize=48\nType=Scalable\nMinSize=8\nMaxSize=512\n");
    writeText(system / "icons/Chalk/index.theme",
              "[Icon Theme]\nName=Chalk\nDirectories=24x24@4/apps\n\n"
              "[24x24@4/apps]\nSize=24\nScale=4\nType=Fixed\n");

    // Both sizes and a vector: the 96 bitmap is the nearest at least 72.
    writeImage(system / "icons/Slate/48x48/apps/both.png", 48, 48, kBlue, "PNG");
    writeSvg(system / "icons/Slate/scalable/apps/both.svg", "green");
    // The 96 in the user folder: the index of the system folder names it.
    writeImage(userDir() / "icons/Slate/96x96/apps/both.png", 96, 96, kRed, "PNG");
    // No bitmap of at least 72: the vector.
    writeImage(system / "icons/Slate/48x48/apps/vector.png", 48, 48, kBlue, "PNG");
    writeSvg(system / "icons/Slate/scalable/apps/vector.svg", "green");
    // Only a small bitmap: taken and scaled up, before a vector made for
    // 32 pixels at most.
    writeImage(system / "icons/Slate/48x48/apps/small.png", 48, 48, kBlue, "PNG");
    writeSvg(system / "icons/Slate/symbolic/apps/small.svg", "green");
    // Inherited theme, whose folder is 24 at scale 4: 96 pixels.
    writeImage(system / "icons/Chalk/24x24@4/apps/chalky.png", 96, 96, kGrey, "PNG");
    // hicolor scanned (no index), in both data folders.
    writeImage(userDir() / "icons/hicolor/128x128/apps/warm.png", 128, 128, kYellow, "PNG");
    writeImage(system / "icons/hicolor/256x256/apps/warm.png", 256, 256, kBlue, "PNG");
    writeImage(system / "icons/hicolor/32x32/apps/tiny.png", 32, 32, kGreen, "PNG");
    // Pixmaps: the old XPM.
    writeImage(pixmapsDir() / "legacy.xpm", 32, 32, kRed, "XPM");
  }

  fs::path userDir() const { return fs::path(folder.path()) / "home/share"; }
  fs::path systemDir() const { return fs::path(folder.path()) / "usr/share"; }
  fs::path pixmapsDir() const { return systemDir() / "pixmaps"; }

  IconSearch search(const std::string& theme) const {
    return {theme, {userDir().string(), systemDir().string()}, pixmapsDir().string()};
  }

  // One finder per theme, kept across lookups as a catalog build keeps it.
  std::string iconFor(std::string_view icon, const std::string& theme = "Slate") {
    auto it = finders.find(theme);
    if (it == finders.end())
      it = finders.emplace(theme, std::make_unique<IconFinder>(search(theme), kAppIconSide)).first;
    return appIconFromEntry(icon, *it->second);
  }

  test::TempFolder folder;
  std::map<std::string, std::unique_ptr<IconFinder>> finders;
};

TEST_F(AppIconTest, ThemeLookupTakesTheNearestSizeOfAtLeast72ThenFallsBack) {
  struct Case {
    const char* icon;
    std::string theme;
    QRgb colour;
  } cases[] = {
      {"both", "Slate", kRed},      // 96 over 48 and over the vector
      {"vector", "Slate", kGreen},  // scalable SVG over a 48 bitmap
      {"small", "Slate", kBlue},    // the 48 bitmap over a vector up to 32
      {"chalky", "Slate", kGrey},   // an inherited theme, 24 at scale 4
      {"warm", "Slate", kYellow},   // hicolor: 128 is nearer than 256
      {"tiny", "", kGreen},         // no current theme: hicolor
      {"warm", "Absent", kYellow},  // a theme that is not installed
      {"legacy", "Slate", kRed},    // /usr/share/pixmaps, XPM
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.icon) + " in " + c.theme);
    auto icon = test::decodeAppIcon(iconFor(c.icon, c.theme));
    ASSERT_TRUE(icon);
    EXPECT_EQ(centre(*icon), c.colour);
    EXPECT_EQ(qAlpha(icon->pixel(0, 0)), 255);
  }
}

TEST_F(AppIconTest, AnAbsolutePathIsReadAsItIsAndKeepsItsShape) {
  // Wide: scaled to 72 × 36, centred between transparent bands.
  fs::path wide = fs::path(folder.path()) / "elsewhere/wide.png";
  writeImage(wide, 100, 50, kRed, "PNG");
  auto icon = test::decodeAppIcon(iconFor(wide.string()));
  ASSERT_TRUE(icon);
  EXPECT_EQ(centre(*icon), kRed);
  EXPECT_EQ(qAlpha(icon->pixel(36, 2)), 0);
  EXPECT_EQ(qAlpha(icon->pixel(36, 69)), 0);

  fs::path vector = fs::path(folder.path()) / "elsewhere/drawn.svg";
  writeSvg(vector, "blue");
  icon = test::decodeAppIcon(iconFor(vector.string()));
  ASSERT_TRUE(icon);
  EXPECT_EQ(centre(*icon), kBlue);
}

TEST_F(AppIconTest, WhatCannotBeReadSafelyGivesNoIcon) {
  fs::path root(folder.path());
  // Trailing bytes a PNG decoder ignores: only the file's size is wrong.
  writeImage(root / "big/huge.png", 8, 8, kRed, "PNG");
  fs::resize_file(root / "big/huge.png", kAppIconMaxFileBytes + 1);
  writeImage(root / "big/exactly.png", 8, 8, kRed, "PNG");
  fs::resize_file(root / "big/exactly.png", kAppIconMaxFileBytes);
  // A small file that declares more than 4096 pixels across.
  writeImage(root / "big/wide.png", 4097, 1, kRed, "PNG");
  writeImage(root / "big/tall.png", 1, 4097, kRed, "PNG");
  writeText(root / "big/text.png", "not an image");
  writeText(root / "big/text.svg", "<svg");
  // A FIFO would block a plain open for ever.
  ASSERT_EQ(::mkfifo((root / "big/pipe.png").c_str(), 0600), 0);
  // A folder of the index, and a name, that climb out of the theme.
  writeImage(root / "usr/share/out/stray.png", 96, 96, kRed, "PNG");
  writeImage(root / "usr/share/icons/escape.png", 96, 96, kRed, "PNG");

  struct Case {
    std::string icon;
    bool found;
  } cases[] = {
      {(root / "big/exactly.png").string(), true},  // the limit itself is fine
      {(root / "big/huge.png").string(), false},
      {(root / "big/wide.png").string(), false},
      {(root / "big/tall.png").string(), false},
      {(root / "big/text.png").string(), false},
      {(root / "big/text.svg").string(), false},
      {(root / "big/pipe.png").string(), false},
      {(root / "big/none.png").string(), false},
      {(root / "big").string(), false},
      {"missing", false},
      {"", false},
      {"../../../escape", false},
      {"stray", false},
      {"..", false},
      {std::string("both\0x", 6), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.icon);
    std::string text = iconFor(c.icon);
    EXPECT_EQ(test::decodeAppIcon(text).has_value(), c.found);
    if (!c.found) {
      EXPECT_EQ(text, "");
    }
  }
}

}  // namespace
}  // namespace kestrova
