/*
 * Turns the .desktop files of the data folders into a sorted app list and its JSON message.
 * findDesktopFiles walks the folders in order of preference, and buildCatalog passes each file
 * through a chain of filters. Two sets, of IDs and of names, drop repeats. Where a file claims its
 * ID or name in that chain decides whether a later file can still take its place.
 */
#include "platform/linux/app_catalog.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cstdlib>
#include <optional>
#include <utility>
#include <variant>

#include "base/utf8.h"
#include "platform/linux/app_icon.h"
#include "platform/linux/desktop_entry.h"
#include "platform/linux/desktop_exec.h"

namespace kestrova {
namespace {

constexpr int kMaxSubfolderDepth = 8;

using FolderKey = std::pair<dev_t, ino_t>;

// A folder that cannot be opened gives an empty list, so the walk goes on without it. The sort
// compares bytes, which puts "B.desktop" before "a.desktop".
std::vector<std::string> sortedNames(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return names;
  while (const dirent* item = readdir(dir)) {
    std::string name = item->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

bool endsWith(const std::string& text, std::string_view end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Walks `folder` (already known to be a folder, and marked in `seen`).
void scanFolder(const std::string& folder, const std::string& idPrefix, int depth,
                std::set<FolderKey>& seen, std::vector<DesktopFile>& found) {
  for (const std::string& name : sortedNames(folder)) {
    std::string path = folder + "/" + name;
    struct stat info {};
    // stat follows symbolic links, so a linked entry counts as the file it points to, and a
    // dangling link is skipped.
    if (stat(path.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      if (depth >= kMaxSubfolderDepth) continue;
      // Device and inode identify a folder whatever path leads to it, so a link back to a parent
      // ends here instead of recursing.
      if (!seen.insert({info.st_dev, info.st_ino}).second) continue;
      // Each level adds its name and a dash: a/b/c.desktop gets the ID "a-b-c.desktop".
      scanFolder(path, idPrefix + name + "-", depth + 1, seen, found);
    } else if (S_ISREG(info.st_mode) && endsWith(name, ".desktop")) {
      found.push_back({idPrefix + name, std::move(path)});
    }
  }
}

}  // namespace

std::vector<DesktopFile> findDesktopFiles(const std::vector<std::string>& dataFolders) {
  std::vector<DesktopFile> found;
  std::set<FolderKey> seen;
  for (std::string folder : dataFolders) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::string applications = folder + "/applications";
    struct stat info {};
    if (stat(applications.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    // The set is shared by all data folders, so one that is listed twice gives its files once, at
    // the earlier place.
    if (!seen.insert({info.st_dev, info.st_ino}).second) continue;
    scanFolder(applications, "", 0, seen, found);
  }
  return found;
}

namespace {

std::optional<FolderKey> fileKey(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return std::nullopt;
  return FolderKey{info.st_dev, info.st_ino};
}

void appendFolder(std::vector<std::string>& folders, std::string_view folder) {
  if (!folder.empty() && folder.front() == '/') folders.emplace_back(folder);
}

}  // namespace

std::vector<std::string> xdgDataFolders(const char* dataHome, const char* dataDirs,
                                        const char* home) {
  std::vector<std::string> folders;
  if (dataHome && dataHome[0]) {
    // A relative value adds nothing here, and $HOME is not used in its place.
    appendFolder(folders, dataHome);
  } else if (home && home[0] == '/') {
    folders.push_back(std::string(home) + "/.local/share");
  }
  std::string_view dirs = dataDirs && dataDirs[0] ? dataDirs : "/usr/local/share:/usr/share";
  while (!dirs.empty()) {
    // Without a colon, substr(0, npos) takes the rest of the text. "/a:b:/c" gives /a, drops the
    // relative b, then gives /c.
    std::size_t colon = dirs.find(':');
    appendFolder(folders, dirs.substr(0, colon));
    dirs.remove_prefix(colon == std::string_view::npos ? dirs.size() : colon + 1);
  }
  return folders;
}

std::vector<std::string> xdgDataFoldersOfEnvironment() {
  return xdgDataFolders(std::getenv("XDG_DATA_HOME"), std::getenv("XDG_DATA_DIRS"),
                        std::getenv("HOME"));
}

Catalog buildCatalog(const CatalogScan& scan, IconFinder& icons, const AppNameOrder& order) {
  // /proc/self/exe stays this program's file even when it was replaced.
  const std::optional<FolderKey> own = fileKey(scan.ownProgram);
  std::set<std::string> ids;
  std::set<std::string> names;
  Catalog catalog;
  for (const DesktopFile& file : findDesktopFiles(scan.dataFolders)) {
    auto read = readDesktopEntry(file.path, scan.locale);
    const DesktopEntry* entry = std::get_if<DesktopEntry>(&read);
    if (!entry) continue;
    // The ID is claimed after parsing but before the verdict. A broken file therefore leaves its
    // ID to a later one, while a parsed entry that is dropped below still hides later files with
    // that ID.
    if (!ids.insert(file.id).second) continue;
    if (catalogVerdict(*entry, scan.currentDesktop, scan.searchPath) != CatalogVerdict::kept) {
      continue;
    }
    auto argv = expandExec(*entry, file.path);
    const auto* args = std::get_if<std::vector<std::string>>(&argv);
    if (!args) continue;
    if (own) {
      std::optional<std::string> program = resolveProgram(args->front(), scan.searchPath);
      // Files are compared by device and inode, so a link to this program is recognised too. A
      // program that cannot be looked up gives an empty key, which never equals the set one.
      if (program && fileKey(*program) == own) continue;
    }
    if (entry->name.empty() || !isValidUtf8(file.path)) continue;
    // The name is claimed after all the other tests: of two kept entries named "Editor" with
    // different IDs, the earlier gets the tile.
    if (!names.insert(entry->name).second) continue;
    catalog.paths.insert(file.path);
    // The icon is made last, so entries left out above cost no decoding.
    catalog.apps.push_back({entry->name, file.path, appIconFromEntry(entry->icon, icons)});
  }
  order.sort(catalog.apps, [](const CatalogApp& app) -> const std::string& { return app.name; });
  return catalog;
}

std::string catalogJson(const std::vector<CatalogApp>& apps) {
  boost::json::array list;
  list.reserve(apps.size());
  for (const CatalogApp& app : apps) {
    list.push_back(boost::json::object{{"name", toValidUtf8(app.name)},
                                       {"path", toValidUtf8(app.path)},
                                       {"icon", toValidUtf8(app.icon)}});
  }
  return boost::json::serialize(boost::json::object{{"t", "catalog"}, {"apps", std::move(list)}});
}

}  // namespace kestrova
