#pragma once

#include <sys/types.h>

#include <string>
#include <variant>

namespace kestrova {

// Starts the app of the desktop entry at `entryPath`, as a menu would:
// its Exec line expanded (no files or URLs given), the program found on
// `searchPath` ($PATH) and run without a shell, in the entry's Path folder
// or else `home`, as a program of its own (launchDetached). Returns its pid,
// or a line saying why nothing started (unreadable entry, an Exec that does
// not expand, a program not found, a failed start). Blocking file calls and
// a fork: milliseconds.
std::variant<pid_t, std::string> openDesktopEntry(const std::string& entryPath,
                                                   const std::string& locale,
                                                   const std::string& searchPath,
                                                   const std::string& home);

}  // namespace kestrova
