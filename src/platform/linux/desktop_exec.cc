/*
 * Turns an entry's Exec line into an argument vector and finds the program file it names.
 * expandExec has splitArguments cut the line into words and undo their quoting, then expands the
 * field codes word by word. Expanded text is never split again, so a Name with spaces or quotes
 * stays inside one argument. resolveProgram is a separate step that checks the file system, and
 * catalogVerdict uses it for TryExec as well.
 */
#include "platform/linux/desktop_exec.h"

#include <sys/stat.h>
#include <unistd.h>

namespace kestrova {
namespace {

// Characters a shell would read, which an unquoted argument may not hold
// (the space separates arguments).
bool isReserved(char c) {
  static constexpr std::string_view kReserved = "\t\n\"'\\><~|&;$*?#()`";
  return kReserved.find(c) != std::string_view::npos;
}

// An argument with its quoting undone.
using Words = std::vector<std::string>;

// `app "a b" c` gives the words app, a b and c. An empty pair of quotes gives an empty word, which
// is kept as an argument.
std::variant<Words, ExecProblem> splitArguments(std::string_view line) {
  Words words;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ') {
      ++i;
      continue;
    }
    std::string word;
    if (line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size() && !closed) {
        char c = line[i];
        if (c == '"') {
          closed = true;
        } else if (c == '\\') {
          // Leaves `closed` false, so a line ending in a backslash is reported as unbalanced
          // quotes.
          if (i + 1 == line.size()) break;
          char next = line[i + 1];
          if (next != '"' && next != '`' && next != '$' && next != '\\') {
            return ExecProblem{"a backslash in quotes escapes only \" ` $ and \\"};
          }
          word += next;
          ++i;
        } else {
          word += c;
        }
        ++i;
      }
      if (!closed) return ExecProblem{"unbalanced quotes"};
      if (i < line.size() && line[i] != ' ') {
        return ExecProblem{"a quoted argument must be quoted whole"};
      }
    } else {
      for (; i < line.size() && line[i] != ' '; ++i) {
        // The quote is reserved too, so a quote that starts in the middle of a word, as in a"b",
        // is refused here.
        if (isReserved(line[i])) {
          return ExecProblem{std::string("unquoted reserved character '") + line[i] + "'"};
        }
        word += line[i];
      }
    }
    words.push_back(std::move(word));
  }
  return words;
}

// The regular-file test matters because folders usually pass X_OK as well. stat follows symbolic
// links, so a link to a program counts.
bool isExecutableFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::variant<std::vector<std::string>, ExecProblem> expandExec(const DesktopEntry& entry,
                                                               std::string_view entryPath) {
  auto split = splitArguments(entry.exec);
  if (auto* problem = std::get_if<ExecProblem>(&split)) return std::move(*problem);

  std::vector<std::string> argv;
  for (const std::string& word : std::get<Words>(split)) {
    // Quoting is already undone, so "%F" in quotes is dropped just like the bare code.
    if (word == "%F" || word == "%U") continue;
    if (word == "%i") {
      if (!entry.icon.empty()) {
        argv.emplace_back("--icon");
        argv.push_back(entry.icon);
      }
      continue;
    }
    std::string expanded;
    // Stays true only while the word has given nothing but empty codes: `%f` alone is dropped,
    // while `--file=%f` becomes `--file=`. It starts false for an empty word, so a quoted ""
    // survives as an empty argument.
    bool onlyEmptyCodes = !word.empty();
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (word[i] != '%') {
        expanded += word[i];
        onlyEmptyCodes = false;
        continue;
      }
      if (i + 1 == word.size()) return ExecProblem{"a '%' ends the line"};
      char code = word[++i];
      switch (code) {
        case 'f':
        case 'u':
        case 'd':
        case 'D':
        case 'n':
        case 'N':
        case 'v':
        case 'm':
          break;
        case 'c':
          // Counts as output even when the Name is empty, so a lone %c then gives an empty
          // argument instead of being dropped.
          expanded += entry.name;
          onlyEmptyCodes = false;
          break;
        case 'k':
          expanded.append(entryPath);
          onlyEmptyCodes = false;
          break;
        case '%':
          expanded += '%';
          onlyEmptyCodes = false;
          break;
        case 'F':
        case 'U':
        case 'i':
          return ExecProblem{std::string("%") + code + " must be an argument of its own"};
        default:
          return ExecProblem{"unknown field code"};
      }
    }
    if (!onlyEmptyCodes) argv.push_back(std::move(expanded));
  }
  // execv would cut an argument short at a NUL, from Exec or from what a
  // field code put in.
  for (const std::string& argument : argv) {
    if (argument.find('\0') != std::string::npos) return ExecProblem{"a NUL byte in an argument"};
  }
  // The first case is a line that is blank or holds only dropped codes, the second a line that
  // starts with "".
  if (argv.empty() || argv.front().empty()) return ExecProblem{"no program"};
  return argv;
}

std::optional<std::string> resolveProgram(std::string_view program, std::string_view searchPath) {
  // A NUL would cut the path short in stat and access, so another file than the one named would be
  // checked.
  if (program.empty() || program.find('\0') != std::string_view::npos) return std::nullopt;
  if (program.find('/') != std::string_view::npos) {
    std::string path(program);
    if (program.front() == '/' && isExecutableFile(path)) return path;
    return std::nullopt;
  }
  while (!searchPath.empty()) {
    std::size_t colon = searchPath.find(':');
    std::string_view folder = searchPath.substr(0, colon);
    searchPath.remove_prefix(colon == std::string_view::npos ? searchPath.size() : colon + 1);
    if (folder.empty() || folder.front() != '/' || folder.find('\0') != std::string_view::npos) {
      continue;
    }
    std::string candidate(folder);
    // Both "/usr/bin" and "/usr/bin/" lead to "/usr/bin/app". back() needs a folder that is not
    // empty, which the check above ensures.
    if (candidate.back() != '/') candidate += '/';
    candidate.append(program);
    if (isExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace kestrova
