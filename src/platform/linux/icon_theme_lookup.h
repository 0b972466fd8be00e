#pragma once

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

// The file for a desktop entry's icon name (the `Icon` value when it is not
// an absolute path), or "" when there is none. The first theme of the chain
// that has the icon at all gives it, in the size best for `side` pixels:
// the smallest bitmap size of at least `side`, else a scalable one, else
// the largest smaller bitmap; in each folder a .png before a .svg before an
// .xpm. A theme's folders come from the first index.theme found (its
// `Directories` and `ScaledDirectories` with Size, Scale, Type); a theme
// without one has its NxN[@S]/ and scalable/ folders scanned. Names holding
// "/" or that are "." or ".." find nothing (they would leave the folders).
// index.theme files over 1 MiB are skipped. Blocking file reads; any thread.
std::string findIconFile(std::string_view name, const IconSearch& search, int side);

}  // namespace kestrova
