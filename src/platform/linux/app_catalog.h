#pragma once

#include <set>
#include <string>
#include <vector>

#include "control/app_name_order.h"
#include "platform/linux/icon_theme_lookup.h"

namespace kestrova {

// The catalog of installed apps a phone can start: the freedesktop
// .desktop entries of the applications/ folders, one tile per app.

// One app of the catalog, as the page shows and launches it.
struct CatalogApp {
  std::string name;  // the entry's Name, localized
  std::string path;  // the .desktop file: what `launch` names
  std::string icon;  // as appIconFromEntry makes it; "" when there is none
};

// What a scan reads. Passed in, so that tests scan a private tree.
struct CatalogScan {
  // XDG data folders in order of preference: $XDG_DATA_HOME, then each of
  // $XDG_DATA_DIRS (xdgDataFolders); their applications/ folders are read.
  std::vector<std::string> dataFolders;
  std::string locale;          // for Name[…] keys: messagesLocale(…)
  std::string currentDesktop;  // $XDG_CURRENT_DESKTOP
  std::string searchPath;      // $PATH, for TryExec and Exec programs
  // This program: an entry whose Exec program is this same file is left
  // out, since starting a second copy from the phone could only fail.
  std::string ownProgram = "/proc/self/exe";
};

struct Catalog {
  std::vector<CatalogApp> apps;  // in AppNameOrder; names equal to it in scan order
  std::set<std::string> paths;   // every apps[i].path: what `launch` accepts
};

// The data folders of the XDG base directory rules, from the values of
// $XDG_DATA_HOME, $XDG_DATA_DIRS and $HOME (each may be null: unset). An
// unset or empty $XDG_DATA_HOME means $HOME/.local/share (left out without
// a home), an unset or empty $XDG_DATA_DIRS means /usr/local/share and
// /usr/share; relative folders are ignored, as the rules say.
std::vector<std::string> xdgDataFolders(const char* dataHome, const char* dataDirs,
                                        const char* home);

// A .desktop file and its desktop-file ID.
struct DesktopFile {
  std::string id;
  std::string path;
};

// The .desktop files of the applications/ folder of each data folder, in
// scan order (see buildCatalog), every one of them: an ID may come twice,
// and the first is the entry. Blocking file calls.
std::vector<DesktopFile> findDesktopFiles(const std::vector<std::string>& dataFolders);

// xdgDataFolders of this process's environment.
std::vector<std::string> xdgDataFoldersOfEnvironment();

// Scans the applications/ folder of each data folder, in order. Within a
// folder names are taken in byte order, subfolders where their names fall,
// so the result never depends on the order the file system lists them in.
// A file kestrova/notes.desktop has the desktop-file ID
// "kestrova-notes.desktop". Folders that cannot be listed are skipped, and
// so are subfolders more than 8 levels down and folders met a second time
// (symbolic link loops).
//
// Of the files that parse (readDesktopEntry), the first one of each ID is
// the entry, so a user's own entry hides the system's (Hidden=true deletes
// it). An entry is then left out when catalogVerdict does not keep it,
// when its Exec does not expand (it could never start), when its Exec
// program is `ownProgram`, when it has no Name, and when its path is not
// valid UTF-8 (the page could not send it back). Of the rest, the first
// entry of each name is listed; an entry left out claims no name.
//
// Blocking file reads and CPU-heavy icon decoding: call it on the
// catalog's own sequence. `icons` and `order` serve this call alone while
// it runs.
Catalog buildCatalog(const CatalogScan& scan, IconFinder& icons, const AppNameOrder& order);

// {"t":"catalog","apps":[{"name":…,"path":…,"icon":…},…]}, every string
// valid UTF-8 (a browser drops a connection on a text frame that is not).
std::string catalogJson(const std::vector<CatalogApp>& apps);

}  // namespace kestrova
