#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// Where icon files are looked for: the freedesktop icon-theme folders of
// each data folder, then the old pixmaps folder. Passed in, so that tests
// use a private tree and the caller decides the order.
struct IconSearch {
  // The desktop's current icon theme ("" when unknown). Its `Inherits`
  // themes follow it, then "hicolor".
  std::string theme;
  // XDG data folders in order of preference ($XDG_DATA_HOME, then each of
  // $XDG_DATA_DIRS); themes are looked for in their icons/ folders.
  std::vector<std::string> dataDirs;
  // The last resort, normally /usr/share/pixmaps.
  std::string pixmapsDir;
};

// Finds the file for a desktop entry's icon name (the `Icon` value when it
// is not an absolute path). The first theme of the chain that has the icon
// at all gives it, in the size best for `side` pixels: the smallest bitmap
// size of at least `side`, else a scalable one, else the largest smaller
// bitmap; in each folder a .png before a .svg before an .xpm; then the
// pixmaps folder. A theme's folders come from the first index.theme found
// (its `Directories` and `ScaledDirectories` with Size, Scale, Type, and
// MaxSize for scalable ones); a theme without one has its NxN[@S]/ and
// scalable/ folders scanned.
//
// A finder reads each index.theme and lists each icon folder at most once,
// when first needed, so that one finder serves a whole catalog of icons
// (hicolor alone names hundreds of folders); make a new one to see icons
// installed since. Blocking file reads. Not thread-safe: one caller at a
// time, which may move between threads.
class IconFinder {
 public:
  IconFinder(IconSearch search, int side);
  ~IconFinder();
  IconFinder(const IconFinder&) = delete;
  IconFinder& operator=(const IconFinder&) = delete;

  // The path, or "" when there is none. Names holding "/" or NUL, or that
  // are "." or "..", find nothing (they would leave the folders).
  // index.theme files over 1 MiB are skipped.
  std::string find(std::string_view name);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kestrova
