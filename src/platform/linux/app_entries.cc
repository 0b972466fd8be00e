/*
 * Gives a running app the name and path of its desktop entry. The first match() fills one vector
 * of entries and three maps that index it by window class, file name and program. After that the
 * data is only read, so concurrent calls need no further lock.
 */
#include "platform/linux/app_entries.h"

#include <set>
#include <utility>
#include <variant>

#include "platform/linux/app_catalog.h"
#include "platform/linux/desktop_entry.h"
#include "platform/linux/desktop_exec.h"

namespace kestrova {

namespace {

std::string lowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

std::string basename(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

AppEntries::AppEntries(std::vector<std::string> dataFolders, std::string locale)
    : dataFolders_(std::move(dataFolders)), locale_(std::move(locale)) {}

void AppEntries::load() {
  std::set<std::string> ids;
  for (const DesktopFile& file : findDesktopFiles(dataFolders_)) {
    // The ID is claimed before the file is read, so a hidden or unparsable first file still hides
    // later ones.
    if (!ids.insert(file.id).second) continue;
    auto read = readDesktopEntry(file.path, locale_);
    const DesktopEntry* entry = std::get_if<DesktopEntry>(&read);
    if (!entry || entry->type != "Application" || entry->hidden) continue;
    // The maps hold indexes because the vector may move its entries as it grows.
    const std::size_t at = entries_.size();
    entries_.push_back({file.path, entry->name});
    // emplace leaves an existing key alone, which is how the first entry in scan order wins.
    if (!entry->startupWMClass.empty()) byWmClass_.emplace(entry->startupWMClass, at);
    std::string fileName = basename(file.path);
    // findDesktopFiles gives only names with this ending, so the subtraction cannot wrap.
    // "Notes.desktop" is indexed as "notes".
    fileName.resize(fileName.size() - std::string_view(".desktop").size());
    byFileName_.emplace(lowerAscii(fileName), at);
    auto argv = expandExec(*entry, file.path);
    if (const auto* args = std::get_if<std::vector<std::string>>(&argv)) {
      byProgram_.emplace(basename(args->front()), at);
    }
  }
}

const AppEntries::Entry* AppEntries::find(const RunningApp& app) const {
  auto first = [&](const std::map<std::string, std::size_t>& index,
                   std::initializer_list<std::string> keys) -> const Entry* {
    for (const std::string& key : keys) {
      // An empty class or instance must not match the empty key that a file named just ".desktop"
      // would have.
      if (key.empty()) continue;
      if (auto it = index.find(key); it != index.end()) return &entries_[it->second];
    }
    return nullptr;
  };
  if (const Entry* e = first(byWmClass_, {app.className, app.classInstance})) return e;
  if (const Entry* e =
          first(byFileName_, {lowerAscii(app.classInstance), lowerAscii(app.className)})) {
    return e;
  }
  return first(byProgram_, {app.exeName});
}

void AppEntries::match(RunningApp& app) {
  std::call_once(loaded_, [this] { load(); });
  const Entry* entry = find(app);
  if (!entry) return;
  app.bundlePath = entry->path;
  if (!entry->name.empty()) app.name = entry->name;
}

}  // namespace kestrova
