/*
 * Writes the program's login entry and reports whether the entry on disk is in force.
 * installLoginItem turns the program's path into an Exec value with desktopExecValue, merges it
 * into the existing file with updatedEntry and writes the result. readBack then reads the file
 * again and undoes the quoting with execProgram, so the answer rests on the file's content and not
 * on the write alone. The two conversions must stay exact inverses, or a good entry would be
 * reported as naming another program.
 */
#include "platform/linux/autostart_entry.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/secret_file.h"

namespace kestrova {
namespace {

constexpr std::string_view kGroup = "[Desktop Entry]";
constexpr std::string_view kTurnedOff = "it is turned off in the desktop\u2019s startup settings";
constexpr std::string_view kNotWritten = "it could not be written: ";

bool isControl(char c) {
  // char may be signed; without the cast, UTF-8 bytes from 0x80 up would be negative and pass as
  // below 0x20.
  auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

bool isLineBreak(char c) { return c == '\n' || c == '\r'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // The carriage return is trimmed too, so that a file with CRLF line ends still has its group and
  // keys recognised.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

bool isGroupHeader(std::string_view line) { return !line.empty() && line.front() == '['; }

// The key of a "key=value" line, or "" for comments, blank lines and headers.
std::string_view keyOf(std::string_view line) {
  if (line.empty() || line.front() == '#' || isGroupHeader(line)) return {};
  auto equals = line.find('=');
  if (equals == std::string_view::npos) return {};
  return trimmed(line.substr(0, equals));
}

// Needs a line for which keyOf gave a key. It splits at the first equals sign, so "Exec=a --b=c"
// gives "a --b=c".
std::string_view valueOf(std::string_view line) { return trimmed(line.substr(line.find('=') + 1)); }

// A final newline adds no empty line: "a\nb\n" and "a\nb" both give two lines. updatedEntry ends
// each line with a newline, so repeated installs do not make the file grow.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// [first, last) of the [Desktop Entry] group's lines after its header;
// first == 0 when there is no such group.
std::pair<std::size_t, std::size_t> entryGroup(const std::vector<std::string>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (trimmed(lines[i]) != kGroup) continue;
    std::size_t end = i + 1;
    while (end < lines.size() && !isGroupHeader(lines[end])) ++end;
    // The first line after a header is at least 1, which leaves 0 free to mean that there is no
    // group.
    return {i + 1, end};
  }
  return {0, 0};
}

// The value goes in as it is, so it must already be quoted and escaped by desktopExecValue.
std::string newEntry(const std::string& exec) {
  return std::string(kGroup) + "\nType=Application\nName=Kestrova\nExec=" + exec +
         "\nTerminal=false\n";
}

// The user's or the desktop's lines stay; only Exec in [Desktop Entry] is ours.
std::string updatedEntry(const std::string& existing, const std::string& exec) {
  std::vector<std::string> lines = splitLines(existing);
  auto [first, end] = entryGroup(lines);
  if (first == 0) {
    std::string text = newEntry(exec);
    // Text without the group is kept below the new one, after a blank line.
    if (!existing.empty()) text += "\n" + existing;
    if (text.back() != '\n') text += '\n';
    return text;
  }
  bool replaced = false;
  for (std::size_t i = first; i < end; ++i) {
    // Each Exec line of the group is replaced, repeated ones too, so it does not matter which of
    // them a reader takes.
    if (keyOf(lines[i]) == "Exec") {
      lines[i] = "Exec=" + exec;
      replaced = true;
    }
  }
  if (!replaced) {
    // The new line goes after the group's last line that is not blank, so the blank lines before
    // the next group stay where they separate the two.
    std::size_t at = end;
    while (at > first && trimmed(lines[at - 1]).empty()) --at;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), "Exec=" + exec);
  }
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// The program an Exec value starts: the string escapes undone, then the
// first argument unquoted, then "%%" back to "%".
std::string execProgram(std::string_view value) {
  // An unknown escape keeps its backslash, and so does a lone one at the end, because the
  // unquoting below has its own use for backslashes.
  std::string plain;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      plain += value[i];
      continue;
    }
    char next = value[++i];
    switch (next) {
      case 's':
        plain += ' ';
        break;
      case 'n':
        plain += '\n';
        break;
      case 't':
        plain += '\t';
        break;
      case 'r':
        plain += '\r';
        break;
      case '\\':
        plain += '\\';
        break;
      default:
        plain += '\\';
        plain += next;
    }
  }
  std::string program;
  std::size_t i = 0;
  if (!plain.empty() && plain.front() == '"') {
    // Inside quotes a backslash is dropped only before a quote, backtick, dollar sign or
    // backslash. The closing quote ends the program; what follows is arguments.
    for (i = 1; i < plain.size() && plain[i] != '"'; ++i) {
      if (plain[i] == '\\' && i + 1 < plain.size() &&
          std::string_view("\"`$\\").find(plain[i + 1]) != std::string_view::npos) {
        ++i;
      }
      program += plain[i];
    }
  } else {
    while (i < plain.size() && plain[i] != ' ' && plain[i] != '\t') program += plain[i++];
  }
  std::string result;
  for (std::size_t j = 0; j < program.size(); ++j) {
    result += program[j];
    // Skipping the second sign of a pair turns "50%%" into "50%"; a single sign stays.
    if (program[j] == '%' && j + 1 < program.size() && program[j + 1] == '%') ++j;
  }
  return result;
}

LoginItemState readBack(const std::string& path, const std::string& executable) {
  ReadResult read = readWholeFile(path);
  if (read.status != ReadResult::Status::Read) {
    return {false, std::string(kNotWritten) + (read.error.empty() ? "it is missing" : read.error)};
  }
  std::vector<std::string> lines = splitLines(read.content);
  auto [first, end] = entryGroup(lines);
  // Desktops take the last of repeated keys.
  std::string exec, hidden, enabled;
  bool hasExec = false;
  for (std::size_t i = first; first != 0 && i < end; ++i) {
    std::string_view key = keyOf(lines[i]);
    if (key == "Exec") {
      exec = valueOf(lines[i]);
      hasExec = true;
    } else if (key == "Hidden") {
      hidden = valueOf(lines[i]);
    } else if (key == "X-GNOME-Autostart-enabled") {
      enabled = valueOf(lines[i]);
    }
  }
  // This test comes before the switches, so an entry for another program is reported as such even
  // when it is also turned off.
  if (!hasExec || execProgram(exec) != executable) {
    return {false, std::string(kNotWritten) + "it reads back naming another program"};
  }
  // A missing key leaves its string empty and counts as on. updatedEntry does not touch these two
  // keys, so a user's choice to turn the entry off survives each install and is reported here.
  if (hidden == "true" || enabled == "false") return {false, std::string(kTurnedOff)};
  return {true, ""};
}

}  // namespace

std::string userConfigFolder(const char* xdgConfigHome, const char* home) {
  // A relative value is treated as unset.
  if (xdgConfigHome && xdgConfigHome[0] == '/') return xdgConfigHome;
  return std::string(home ? home : "") + "/.config";
}

std::string runningExecutable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  // An empty result means the link could not be read; installLoginItem turns it into an error
  // message.
  return error ? std::string() : path.string();
}

std::string autostartEntryPath(const std::string& configFolder) {
  return configFolder + "/autostart/com.orrindale.velmorin.desktop";
}

// Works in two layers: the argument is quoted first, then the whole is escaped as a string value,
// which doubles the backslashes the quoting added. The path /opt/a$b becomes "/opt/a\$b" and then
// "/opt/a\\$b", both with their quotes. execProgram undoes the layers in reverse order. Gives
// nullopt for a control character other than a tab.
std::optional<std::string> desktopExecValue(const std::string& executable) {
  constexpr std::string_view reserved = " \t\"'\\><~|&;$*?#()`";
  std::string argument;
  if (executable.find_first_of(reserved) == std::string::npos) {
    argument = executable;
  } else {
    argument = "\"";
    for (char c : executable) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') argument += '\\';
      argument += c;
    }
    argument += '"';
  }
  // A string value holds no control character: a tab is written as its
  // escape, and the others cannot be written at all.
  std::string value;
  for (char c : argument) {
    if (c == '\t') {
      value += "\\t";
      continue;
    }
    if (isControl(c)) return std::nullopt;
    if (c == '\\') value += '\\';
    // A lone percent sign would start a field code such as %f, so it is doubled, in quoted and
    // unquoted paths alike.
    if (c == '%') value += '%';
    value += c;
  }
  return value;
}

LoginItemState installLoginItem(const std::string& executable, const std::string& configFolder) {
  if (executable.empty())
    return {false, std::string(kNotWritten) + "the program's path is unknown"};
  // A development build (scripts/run.sh) must not start at every login.
  std::error_code error;
  auto beside = std::filesystem::path(executable).parent_path() / "CMakeCache.txt";
  // When the check itself fails, exists gives false and the install goes on.
  if (std::filesystem::exists(beside, error)) return {false, "this copy runs from a build folder"};
  std::optional<std::string> exec = desktopExecValue(executable);
  if (!exec) {
    bool lineBreak = std::any_of(executable.begin(), executable.end(), isLineBreak);
    return {false, std::string(kNotWritten) + "the program's path holds " +
                       (lineBreak ? "a line break" : "a control character")};
  }

  std::string folder = configFolder + "/autostart";
  // A folder that is already there is no error, and success clears whatever the check above left
  // in the variable.
  std::filesystem::create_directories(folder, error);
  if (error) return {false, std::string(kNotWritten) + error.message()};
  std::string path = autostartEntryPath(configFolder);
  ReadResult existing = readWholeFile(path);
  // Stopping here keeps a file that could not be read from being replaced without the user's own
  // lines.
  if (existing.status == ReadResult::Status::Failed) {
    return {false, std::string(kNotWritten) + existing.error};
  }
  // A returned value is the error text; an empty optional means the file was written.
  if (auto failed = writeFileAtomically(path, updatedEntry(existing.content, *exec), 0644)) {
    return {false, std::string(kNotWritten) + *failed};
  }
  return readBack(path, executable);
}

}  // namespace kestrova
