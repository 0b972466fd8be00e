#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrova {

// The [Desktop Entry] group of a freedesktop .desktop file, as far as the
// app catalog and launching need it. Files come from folders any user can
// write, so every string here is valid UTF-8 (invalid bytes became U+FFFD)
// and has had the string escapes \s \n \t \r \\ undone; anything else after
// a backslash stays as written, so Exec keeps its own quoting escapes for
// expandExec. A key that is absent reads as "" (or false, or no items).
struct DesktopEntry {
  std::string type;  // "Application", "Link", "Directory"…
  // Name localized for the locale given to the parser (see localizedKeys).
  std::string name;
  std::string exec;  // still quoted: expandExec reads it
  std::string tryExec;
  std::string icon;
  std::string path;  // the Path key: the folder the program starts in
  bool noDisplay = false;
  bool hidden = false;
  std::vector<std::string> onlyShowIn;
  std::vector<std::string> notShowIn;
  bool terminal = false;
  std::string startupWMClass;
};

// Why a file gives no entry, for a log line; callers skip the file.
enum class DesktopEntryFailure {
  unreadable,    // missing, not a regular file, or a read error
  tooLarge,      // more than the reader's size limit
  noEntryGroup,  // no [Desktop Entry] group
};
const char* describe(DesktopEntryFailure failure);

inline constexpr std::size_t kDesktopEntryMaxBytes = 1 << 20;

// The locale messages are shown in: the first of LC_ALL, LC_MESSAGES and
// LANG that is set and not empty, else "". Any argument may be null (unset).
std::string messagesLocale(const char* lcAll, const char* lcMessages, const char* lang);
// messagesLocale of this process's environment.
std::string messagesLocaleOfEnvironment();

// The Name keys tried for `locale` ("lang_COUNTRY.ENCODING@MODIFIER", each
// part but lang optional), best first: Name[lang_COUNTRY@MODIFIER],
// Name[lang_COUNTRY], Name[lang@MODIFIER], Name[lang], then Name. The
// encoding never takes part; "", "C" and "POSIX" give only Name.
std::vector<std::string> localizedKeys(std::string_view key, std::string_view locale);

// Reads the text of a .desktop file: lines end in LF or CRLF; blank lines
// and lines starting with '#' are comments; only the first [Desktop Entry]
// group is read, keys before it and in other groups are ignored; spaces
// around '=' do not count, nor spaces and tabs at the end of a value; a
// key given twice counts with its last value (as GLib reads it); lines that
// are none of these are skipped. Booleans are true for "true" or "1". Lists
// (OnlyShowIn, NotShowIn) split at ';' unless escaped as "\;", empty items
// dropped. Never throws; no file calls: any thread.
std::variant<DesktopEntry, DesktopEntryFailure> parseDesktopEntry(std::string_view text,
                                                                  std::string_view locale);

// Reads and parses the file at `path`: a regular file (symbolic links are
// followed) of at most `maxBytes`; a larger one is refused before its text
// is read. Opening never blocks on a FIFO planted under a .desktop name.
// Blocking file calls: call it off the main sequence (the catalog's queue).
std::variant<DesktopEntry, DesktopEntryFailure> readDesktopEntry(
    const std::string& path, std::string_view locale, std::size_t maxBytes = kDesktopEntryMaxBytes);

// Why the app catalog leaves an entry out; `kept` when it lists it.
enum class CatalogVerdict {
  kept,
  notApplication,  // Type is not "Application"
  noExec,          // Exec missing or empty
  noDisplay,       // NoDisplay=true: not meant for menus
  hidden,          // Hidden=true: the entry counts as deleted
  notShownHere,    // OnlyShowIn / NotShowIn rule out this desktop
  tryExecMissing,  // TryExec names no executable file
  terminal,        // Terminal=true: a phone starts windowed apps only
};
const char* describe(CatalogVerdict verdict);

// Whether the catalog lists `entry`, checked in the order of the verdicts
// above. `currentDesktop` is $XDG_CURRENT_DESKTOP, a colon-separated list:
// its names are taken in order and the first found in OnlyShowIn shows the
// entry, the first found in NotShowIn hides it; when none is found the entry
// shows unless it has an OnlyShowIn list. Names compare case-sensitively.
// TryExec is looked up as resolveProgram does with `searchPath` ($PATH).
// Blocking file calls (TryExec).
CatalogVerdict catalogVerdict(const DesktopEntry& entry, std::string_view currentDesktop,
                              std::string_view searchPath);

}  // namespace kestrova
