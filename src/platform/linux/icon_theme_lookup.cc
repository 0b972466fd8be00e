#include "platform/linux/icon_theme_lookup.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// index.theme lives in folders any user can write to.
constexpr std::uintmax_t kMaxIndexBytes = 1 << 20;
// Inherits chains are short; a loop or a hostile chain stops here.
constexpr std::size_t kMaxThemes = 16;

const char* const kExtensions[] = {".png", ".svg", ".xpm"};

struct IconDir {
  std::string path;  // relative to the theme folder, e.g. "48x48/apps"
  bool scalable = false;
  int pixels = 0;  // Size × Scale for bitmap folders
};

using Group = std::map<std::string, std::string>;
using IniFile = std::map<std::string, Group>;

std::string trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t\r");
  return std::string(s.substr(b, e - b + 1));
}

std::vector<std::string> splitList(std::string_view s) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (start <= s.size()) {
    auto comma = s.find(',', start);
    if (comma == std::string_view::npos) comma = s.size();
    std::string item = trim(s.substr(start, comma - start));
    if (!item.empty()) items.push_back(std::move(item));
    start = comma + 1;
  }
  return items;
}

std::optional<int> positive(std::string_view s) {
  int value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || value < 1 || value > 65536)
    return std::nullopt;
  return value;
}

std::optional<IniFile> readIni(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  auto size = fs::file_size(path, ec);
  if (ec || size > kMaxIndexBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  IniFile ini;
  Group* group = nullptr;
  std::string line;
  std::uintmax_t read = 0;
  while (std::getline(in, line)) {
    // The file may have grown since its size was checked.
    read += line.size() + 1;
    if (read > kMaxIndexBytes + 1) return std::nullopt;
    std::string text = trim(line);
    if (text.empty() || text[0] == '#') continue;
    if (text.front() == '[' && text.back() == ']') {
      group = &ini[text.substr(1, text.size() - 2)];
      continue;
    }
    auto eq = text.find('=');
    if (!group || eq == std::string::npos) continue;
    group->emplace(trim(std::string_view(text).substr(0, eq)),
                   trim(std::string_view(text).substr(eq + 1)));
  }
  return ini;
}

std::string value(const Group& group, const std::string& key) {
  auto it = group.find(key);
  return it == group.end() ? std::string() : it->second;
}

std::vector<IconDir> dirsFromIndex(const IniFile& index, int side) {
  std::vector<IconDir> dirs;
  auto top = index.find("Icon Theme");
  if (top == index.end()) return dirs;
  auto names = splitList(value(top->second, "Directories"));
  for (auto& scaled : splitList(value(top->second, "ScaledDirectories"))) names.push_back(scaled);
  for (const auto& name : names) {
    // Folders of the theme, never outside it.
    if (name.front() == '/' || name.find("..") != std::string::npos) continue;
    auto group = index.find(name);
    if (group == index.end()) continue;
    auto size = positive(value(group->second, "Size"));
    if (!size) continue;
    int scale = positive(value(group->second, "Scale")).value_or(1);
    bool scalable = value(group->second, "Type") == "Scalable";
    // A scalable folder meant only for small sizes (symbolic icons) ranks
    // as a bitmap of its largest size.
    int maxSize = positive(value(group->second, "MaxSize")).value_or(*size);
    if (scalable && maxSize * scale < side) {
      dirs.push_back({name, false, maxSize * scale});
      continue;
    }
    dirs.push_back({name, scalable, *size * scale});
  }
  return dirs;
}

// "48x48" or "48x48@2" → pixels; anything else none.
std::optional<int> sizeFolderPixels(const std::string& name) {
  auto x = name.find('x');
  if (x == std::string::npos) return std::nullopt;
  auto at = name.find('@', x);
  auto width = positive(std::string_view(name).substr(0, x));
  auto height = positive(std::string_view(name).substr(
      x + 1, at == std::string::npos ? std::string::npos : at - x - 1));
  int scale = 1;
  if (at != std::string::npos) {
    auto s = positive(std::string_view(name).substr(at + 1));
    if (!s) return std::nullopt;
    scale = *s;
  }
  if (!width || !height || *width != *height) return std::nullopt;
  return *width * scale;
}

std::vector<std::string> subfolders(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code typeError;
    if (it->is_directory(typeError)) names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A theme without index.theme: its size folders and their context folders.
void scanThemeFolder(const fs::path& root, std::vector<IconDir>& dirs) {
  for (const auto& sizeName : subfolders(root)) {
    auto pixels = sizeFolderPixels(sizeName);
    bool scalable = sizeName == "scalable";
    if (!pixels && !scalable) continue;
    for (const auto& context : subfolders(root / sizeName)) {
      std::string path = sizeName + "/" + context;
      bool known =
          std::any_of(dirs.begin(), dirs.end(), [&](const IconDir& d) { return d.path == path; });
      if (!known) dirs.push_back({path, scalable, pixels.value_or(0)});
    }
  }
}

// Bitmaps of at least `side` first (smallest first), then scalable folders,
// then smaller bitmaps (largest first). Stable: index order breaks ties.
void rank(std::vector<IconDir>& dirs, int side) {
  auto key = [side](const IconDir& d) {
    if (d.scalable) return std::pair{1, 0};
    if (d.pixels >= side) return std::pair{0, d.pixels};
    return std::pair{2, -d.pixels};
  };
  std::stable_sort(dirs.begin(), dirs.end(),
                   [&](const IconDir& a, const IconDir& b) { return key(a) < key(b); });
}

// The names of the regular files (symbolic links followed) in a folder;
// empty when it cannot be listed.
std::set<std::string, std::less<>> fileNames(const fs::path& folder) {
  std::set<std::string, std::less<>> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code typeError;
    if (it->is_regular_file(typeError)) names.insert(it->path().filename().string());
  }
  return names;
}

// The theme's folders, and the themes it inherits from.
struct Theme {
  std::vector<IconDir> dirs;
  std::vector<std::string> inherits;
};

Theme loadTheme(const std::string& theme, const std::vector<std::string>& dataDirs, int side) {
  Theme result;
  for (const auto& data : dataDirs) {
    if (auto index = readIni(fs::path(data) / "icons" / theme / "index.theme")) {
      result.dirs = dirsFromIndex(*index, side);
      auto top = index->find("Icon Theme");
      if (top != index->end()) result.inherits = splitList(value(top->second, "Inherits"));
      rank(result.dirs, side);
      return result;
    }
  }
  // Without an index, the folders of every data folder's copy of the theme.
  for (const auto& data : dataDirs) scanThemeFolder(fs::path(data) / "icons" / theme, result.dirs);
  rank(result.dirs, side);
  return result;
}

bool usableName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

// An icon folder that holds files, with their names.
struct Folder {
  fs::path path;
  std::set<std::string, std::less<>> names;
};

struct IconFinder::State {
  IconSearch search;
  int side = 0;
  // Per theme: its folders in every data folder, best size first (empty
  // ones left out), and the themes it inherits from.
  struct Listed {
    std::vector<Folder> folders;
    std::vector<std::string> inherits;
  };
  std::map<std::string, Listed> themes;
  std::optional<Folder> pixmaps;

  const Listed& theme(const std::string& name) {
    auto it = themes.find(name);
    if (it != themes.end()) return it->second;
    Theme loaded = loadTheme(name, search.dataDirs, side);
    Listed listed{{}, loaded.inherits};
    for (const auto& dir : loaded.dirs) {
      for (const auto& data : search.dataDirs) {
        fs::path path = fs::path(data) / "icons" / name / dir.path;
        auto names = fileNames(path);
        if (!names.empty()) listed.folders.push_back({std::move(path), std::move(names)});
      }
    }
    return themes.emplace(name, std::move(listed)).first->second;
  }

  static std::string fileIn(const Folder& folder, std::string_view icon) {
    for (const char* ext : kExtensions) {
      std::string file = std::string(icon) + ext;
      if (folder.names.contains(file)) return (folder.path / file).string();
    }
    return {};
  }

  // The theme's own file for the icon, or "" (then `pending` gets the
  // themes it inherits from, to be searched next).
  std::string inTheme(const std::string& name, std::string_view icon,
                      std::vector<std::string>& pending) {
    const Listed& listed = theme(name);
    for (const auto& folder : listed.folders) {
      if (auto found = fileIn(folder, icon); !found.empty()) return found;
    }
    pending.insert(pending.begin(), listed.inherits.begin(), listed.inherits.end());
    return {};
  }
};

IconFinder::IconFinder(IconSearch search, int side) : state_(std::make_unique<State>()) {
  state_->search = std::move(search);
  state_->side = side;
}

IconFinder::~IconFinder() = default;

std::string IconFinder::find(std::string_view name) {
  if (!usableName(name)) return {};

  // The current theme, what it inherits (depth first), then hicolor.
  std::vector<std::string> pending;
  if (usableName(state_->search.theme)) pending.push_back(state_->search.theme);
  std::set<std::string> seen;
  while (!pending.empty() && seen.size() < kMaxThemes) {
    std::string theme = pending.front();
    pending.erase(pending.begin());
    if (!usableName(theme) || !seen.insert(theme).second) continue;
    if (auto found = state_->inTheme(theme, name, pending); !found.empty()) return found;
  }
  if (!seen.contains("hicolor")) {
    if (auto found = state_->inTheme("hicolor", name, pending); !found.empty()) return found;
  }

  if (state_->search.pixmapsDir.empty()) return {};
  if (!state_->pixmaps)
    state_->pixmaps = Folder{state_->search.pixmapsDir, fileNames(state_->search.pixmapsDir)};
  return State::fileIn(*state_->pixmaps, name);
}

}  // namespace kestrova
