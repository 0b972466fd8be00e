#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "control/workspace.h"

namespace kestrova {

// Finds the desktop entry of a running app, so that the app switcher shows
// the name a menu shows and the phone can tell which installed app is
// already open. The entries are those of the applications/ folders of
// `dataFolders` (the first entry of each desktop-file ID; only applications
// that are not Hidden), read once, at the first match: apps installed later
// are not seen until the program starts again.
//
// An app matches, in this order of precedence over all entries:
// 1. an entry whose StartupWMClass is the window class or instance;
// 2. an entry whose file name without ".desktop", lower-cased, is the
//    window instance or class lower-cased;
// 3. an entry whose Exec program has the basename of the app's executable.
// The first entry in scan order wins within each rule.
//
// Thread-safe: the main sequence and the opening message's reader both
// match. The first call reads every entry (blocking file calls).
class AppEntries {
 public:
  AppEntries(std::vector<std::string> dataFolders, std::string locale);

  // Sets `name` (when the entry has one) and `bundlePath` of `app` from its
  // entry; leaves `app` as it is when none matches.
  void match(RunningApp& app);

 private:
  struct Entry {
    std::string path;
    std::string name;
  };
  void load();
  const Entry* find(const RunningApp& app) const;

  const std::vector<std::string> dataFolders_;
  const std::string locale_;
  std::once_flag loaded_;
  std::vector<Entry> entries_;
  // Each key names the index of its first entry.
  std::map<std::string, std::size_t> byWmClass_;
  std::map<std::string, std::size_t> byFileName_;
  std::map<std::string, std::size_t> byProgram_;
};

}  // namespace kestrova
