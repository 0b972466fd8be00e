#pragma once

#include <optional>
#include <string>

namespace kestrova {

// What the desktop will do at the next graphical login, as read back from
// the autostart entry: `on` only when the entry exists, names this program
// and is not turned off; otherwise `problem` says why, for the user.
struct LoginItemState {
  bool on = false;
  std::string problem;
};

// $XDG_CONFIG_HOME when it is an absolute path, else `home`/.config.
// Either argument may be null (the variable is unset).
std::string userConfigFolder(const char* xdgConfigHome, const char* home);

// The running program's own file (/proc/self/exe), or "" when unreadable.
std::string runningExecutable();

// `configFolder`/autostart/com.orrindale.velmorin.desktop.
std::string autostartEntryPath(const std::string& configFolder);

// The Exec value that runs `executable` with no arguments, escaped for a
// desktop entry (quoting, then the string escapes, then "%%"). None when the
// path holds a line break or another control character except the tab,
// which no Exec line can carry.
std::optional<std::string> desktopExecValue(const std::string& executable);

// Writes the autostart entry that starts `executable` at login, then reads
// it back. An existing entry keeps every line the user or the desktop put
// there (notably Hidden=true and X-GNOME-Autostart-enabled=false, the
// desktop's "off"); only the Exec line of its [Desktop Entry] group is
// replaced. Nothing is written for a copy that runs from a CMake build folder.
// Blocking file calls; called once at start-up on the main sequence.
LoginItemState installLoginItem(const std::string& executable, const std::string& configFolder);

}  // namespace kestrova
