#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/linux/desktop_entry.h"

namespace kestrova {

// Opening an entry goes: readDesktopEntry, expandExec, resolveProgram on the
// first argument, then execv(resolved path, argv) with the entry's Path (or
// the home folder) as working folder. No shell ever reads the line.

// Why an Exec line starts nothing, for a log line.
struct ExecProblem {
  std::string reason;
};

// The argument vector of `entry`'s Exec line (as parseDesktopEntry left it),
// for execv without a shell; the first element is the program as written,
// which resolveProgram turns into a path. Opening the app alone, with no
// files or URLs:
// - Arguments are separated by spaces (several count as one). An argument is
//   either quoted whole in '"' (inside, \" \` \$ \\ stand for the character
//   after the backslash, and a backslash before anything else is an error),
//   or unquoted and free of the reserved characters: tab, newline, " ' \ > <
//   ~ | & ; $ * ? # ( ) and `. A quote that does not open an argument or is
//   not closed where the argument ends is an error.
// - Field codes are expanded after the quoting is undone: %f %u (files, URLs)
//   and the deprecated %d %D %n %N %v %m expand to nothing; %F %U and %i must
//   be arguments of their own: %F %U are dropped, %i gives "--icon" and the
//   Icon value, or nothing without an Icon; %c gives the entry's Name, %k
//   `entryPath` as given, %% a '%'. An argument made only of codes that
//   give nothing is dropped. Any other '%' is an error.
// - A NUL byte in an argument, which execv cannot pass, whether it came from
//   Exec or from Name, Icon or `entryPath` through a field code, and a line
//   with no program or an empty one are errors.
// A literal backslash in a quoted argument takes four in the file: the
// string escapes are undone first, by the parser. Never throws; an error
// means nothing may start. No file calls: any thread.
std::variant<std::vector<std::string>, ExecProblem> expandExec(const DesktopEntry& entry,
                                                               std::string_view entryPath);

// The absolute path of the executable regular file `program` names: an
// absolute path is checked as it is; a bare name is looked up in each
// absolute folder of `searchPath` ($PATH, colon-separated) in order, empty
// and relative folders skipped so that the current folder never counts. A
// relative path with a '/' and a name holding NUL give none. Blocking file
// calls.
std::optional<std::string> resolveProgram(std::string_view program, std::string_view searchPath);

}  // namespace kestrova
