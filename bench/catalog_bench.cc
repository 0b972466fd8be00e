// What building the catalog of installed apps costs: the scan, the entries,
// one 72 × 72 icon each, and the JSON sent to a phone. First this machine's
// own data folders ($XDG_DATA_HOME and $XDG_DATA_DIRS, so /usr/share/
// applications), then a generated tree of 300 entries, two thirds with a
// 256 × 256 PNG icon and a third with an SVG one. Each build starts with a
// fresh icon finder, as each build of the program does.
//
//   catalog_bench [rounds] [icon theme]

#include <stdlib.h>

#include <QGuiApplication>
#include <QImage>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/app_catalog.h"
#include "platform/linux/app_icon.h"
#include "platform/linux/desktop_entry.h"

namespace {

namespace fs = std::filesystem;
using Ms = std::chrono::duration<double, std::milli>;

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

void makeTree(const fs::path& root, int count) {
  for (int i = 0; i < count; ++i) {
    std::string id = "app-" + std::to_string(i);
    writeText(root / "applications" / (id + ".desktop"),
              "[Desktop Entry]\nType=Application\nName=App number " + std::to_string(i) +
                  "\nExec=true %U\nIcon=" + id + "\n");
    if (i % 3 == 2) {
      writeText(root / "icons/hicolor/scalable/apps" / (id + ".svg"),
                "<svg xmlns='http://www.w3.org/2000/svg' width='48' height='48'><circle cx='24' "
                "cy='24' r='20' fill='#" +
                    std::to_string(100000 + i) + "'/></svg>");
    } else {
      fs::create_directories(root / "icons/hicolor/256x256/apps");
      QImage image(256, 256, QImage::Format_ARGB32);
      image.fill(qRgba(i % 256, 80, 160, 255));
      image.save(
          QString::fromStdString((root / "icons/hicolor/256x256/apps" / (id + ".png")).string()),
          "PNG");
    }
  }
}

void run(const char* label, const kestrova::CatalogScan& scan, const std::string& theme,
         int rounds) {
  std::vector<double> times;
  std::size_t apps = 0, withIcon = 0, bytes = 0;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    kestrova::IconFinder icons({theme, scan.dataFolders, "/usr/share/pixmaps"},
                               kestrova::kAppIconSide);
    kestrova::AppNameOrder order;
    kestrova::Catalog catalog = kestrova::buildCatalog(scan, icons, order);
    std::string json = kestrova::catalogJson(catalog.apps);
    times.push_back(Ms(std::chrono::steady_clock::now() - t0).count());
    apps = catalog.apps.size();
    withIcon = std::count_if(catalog.apps.begin(), catalog.apps.end(),
                             [](const kestrova::CatalogApp& app) { return !app.icon.empty(); });
    bytes = json.size();
  }
  std::sort(times.begin(), times.end());
  std::printf(
      "%-22s %3zu apps (%3zu with icons): build %.1f ms (median of %d), catalog %zu bytes\n", label,
      apps, withIcon, times[times.size() / 2], rounds, bytes);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);  // fonts for SVG icons that draw text
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::string theme = argc > 2 ? argv[2] : "";

  kestrova::CatalogScan scan;
  scan.dataFolders = kestrova::xdgDataFoldersOfEnvironment();
  scan.locale = kestrova::messagesLocaleOfEnvironment();
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  scan.currentDesktop = desktop ? desktop : "";
  const char* path = std::getenv("PATH");
  scan.searchPath = path ? path : "";
  run("this machine", scan, theme, rounds);

  char name[] = "/tmp/kst-catalog-bench-XXXXXX";
  if (!mkdtemp(name)) return 1;
  makeTree(name, 300);
  scan.dataFolders = {name};
  run("300 generated entries", scan, theme, rounds);
  fs::remove_all(name);
}
