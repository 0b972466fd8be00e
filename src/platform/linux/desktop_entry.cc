/*
 * Turns the bytes of a .desktop file into a DesktopEntry and decides whether the app catalog lists
 * it. readDesktopEntry loads a regular file within a size limit and hands its text to
 * parseDesktopEntry, which first collects raw key=value pairs in a map and then decodes them field
 * by field. Values stay raw in the map because list separators must be found before escapes are
 * undone. catalogVerdict then works on the finished entry, with the desktop names and search path
 * given by the caller. Nothing is kept between calls, and failures come back as enum values that
 * describe turns into log text.
 */
#include "platform/linux/desktop_entry.h"

#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <optional>

#include "base/utf8.h"
#include "platform/linux/desktop_exec.h"

namespace kestrova {
namespace {

using Keys = std::map<std::string, std::string, std::less<>>;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The result is a view into `text`, so it lives only as long as the characters it was cut from.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The key=value lines of the first [Desktop Entry] group; none when the
// file has no such group.
std::optional<Keys> entryGroupKeys(std::string_view text) {
  enum class Where { before, inside } where = Where::before;
  Keys keys;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // On a last line without a newline `end` is npos, so the whole rest is removed and the loop
    // ends.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // The CR must go before trimming: isBlank does not count it, so it would shield the blanks in
    // front of it.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trimmed(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Any group header ends the reading here, even a second [Desktop Entry], so later groups
      // cannot override these keys.
      if (where == Where::inside) return keys;
      if (line == "[Desktop Entry]") where = Where::inside;
      continue;
    }
    if (where != Where::inside) continue;
    // Only the first '=' splits, so "Exec=app --x=1" gives the key "Exec" and the value "app
    // --x=1".
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view key = trimmed(line.substr(0, equals));
    if (key.empty()) continue;
    keys.insert_or_assign(std::string(key), std::string(trimmed(line.substr(equals + 1))));
  }
  if (where == Where::inside) return keys;
  return std::nullopt;
}

// Undoes \s \n \t \r \\; a backslash before anything else stays with it
// (Exec's quoting escapes are read later, by expandExec).
std::string unescaped(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // A backslash that ends the text has no partner to read and is copied as it is.
    if (raw[i] != '\\' || i + 1 == raw.size()) {
      out += raw[i];
      continue;
    }
    char next = raw[i + 1];
    switch (next) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        out += '\\';
        out += next;
        break;
    }
    // Skips the partner as well, so a backslash just produced from a pair cannot start another
    // escape with the character after it.
    ++i;
  }
  return out;
}

std::string stringValue(std::string_view raw) { return toValidUtf8(unescaped(raw)); }

std::string stringKey(const Keys& keys, std::string_view key) {
  auto found = keys.find(key);
  return found == keys.end() ? std::string() : stringValue(found->second);
}

// Compares the raw text exactly, so "True" and "yes" read as false, as does a missing key.
bool booleanKey(const Keys& keys, std::string_view key) {
  auto found = keys.find(key);
  return found != keys.end() && (found->second == "true" || found->second == "1");
}

// Items split at ';' unless escaped as "\;"; other escape pairs are kept
// whole for `stringValue`, so "\\;" is a backslash that ends an item.
std::vector<std::string> listKey(const Keys& keys, std::string_view key) {
  std::vector<std::string> items;
  auto found = keys.find(key);
  if (found == keys.end()) return items;
  const std::string& raw = found->second;
  std::string item;
  auto flush = [&] {
    // Emptiness is tested before unescaping, so an item written as "\s" counts and becomes a
    // single space.
    if (!item.empty()) items.push_back(stringValue(item));
    item.clear();
  };
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size()) {
      // For "a\;b;c" the items are "a;b" and "c". Other pairs keep their backslash because
      // stringValue undoes them in flush; undoing them here too would unescape twice.
      if (raw[i + 1] != ';') item += '\\';
      item += raw[i + 1];
      ++i;
    } else if (raw[i] == ';') {
      flush();
    } else {
      item += raw[i];
    }
  }
  // The last item needs no ';' after it. When there is one, `item` is already empty and nothing is
  // added.
  flush();
  return items;
}

bool listed(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// With "ubuntu:GNOME", NotShowIn=ubuntu hides an entry even if OnlyShowIn holds GNOME, because
// ubuntu is looked up first. A name in both lists shows the entry, since onlyShowIn is asked
// before notShowIn.
bool shownIn(const DesktopEntry& entry, std::string_view currentDesktop) {
  while (!currentDesktop.empty()) {
    std::size_t colon = currentDesktop.find(':');
    std::string_view name = currentDesktop.substr(0, colon);
    currentDesktop.remove_prefix(colon == std::string_view::npos ? currentDesktop.size()
                                                                 : colon + 1);
    if (name.empty()) continue;
    if (listed(entry.onlyShowIn, name)) return true;
    if (listed(entry.notShowIn, name)) return false;
  }
  return entry.onlyShowIn.empty();
}

// Closes the descriptor on every way out of the scope, early returns included. It expects an open
// descriptor, and copying is deleted because two owners would close the same number twice.
class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  ~FileCloser() { ::close(fd_); }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

 private:
  int fd_;
};

}  // namespace

const char* describe(DesktopEntryFailure failure) {
  switch (failure) {
    case DesktopEntryFailure::unreadable:
      return "not a readable file";
    case DesktopEntryFailure::tooLarge:
      return "larger than a desktop entry may be";
    case DesktopEntryFailure::noEntryGroup:
      return "no [Desktop Entry] group";
  }
  // Reached only by a value outside the enumerators. Without a default case, compilers can warn
  // when a new enumerator is not handled.
  return "";
}

const char* describe(CatalogVerdict verdict) {
  switch (verdict) {
    case CatalogVerdict::kept:
      return "kept";
    case CatalogVerdict::notApplication:
      return "not an application";
    case CatalogVerdict::noExec:
      return "no Exec";
    case CatalogVerdict::noDisplay:
      return "NoDisplay";
    case CatalogVerdict::hidden:
      return "Hidden";
    case CatalogVerdict::notShownHere:
      return "not shown in this desktop";
    case CatalogVerdict::tryExecMissing:
      return "TryExec not found";
    case CatalogVerdict::terminal:
      return "runs in a terminal";
  }
  return "";
}

std::string messagesLocale(const char* lcAll, const char* lcMessages, const char* lang) {
  for (const char* value : {lcAll, lcMessages, lang}) {
    if (value && *value) return value;
  }
  return {};
}

std::string messagesLocaleOfEnvironment() {
  // The pointers from getenv belong to the environment; the returned string is a copy that later
  // changes to it do not touch.
  return messagesLocale(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

// Cuts the locale from the right: modifier, then encoding, then country. "de_AT.UTF-8@euro" leaves
// lang "de", country "AT" and modifier "euro", so "Name" gives Name[de_AT@euro], Name[de_AT],
// Name[de@euro], Name[de] and Name.
std::vector<std::string> localizedKeys(std::string_view key, std::string_view locale) {
  std::size_t at = locale.find('@');
  std::string_view modifier = at == std::string_view::npos ? "" : locale.substr(at + 1);
  std::string_view rest = locale.substr(0, at);
  rest = rest.substr(0, rest.find('.'));
  std::size_t underscore = rest.find('_');
  std::string_view lang = rest.substr(0, underscore);
  std::string_view country =
      underscore == std::string_view::npos ? "" : rest.substr(underscore + 1);

  std::vector<std::string> keys;
  auto add = [&](std::string_view suffix) {
    keys.push_back(std::string(key) + "[" + std::string(suffix) + "]");
  };
  // The encoding is gone by now, so "C.UTF-8" is caught here as "C".
  if (!lang.empty() && lang != "C" && lang != "POSIX") {
    std::string langCountry = std::string(lang) + "_" + std::string(country);
    if (!country.empty() && !modifier.empty()) add(langCountry + "@" + std::string(modifier));
    if (!country.empty()) add(langCountry);
    if (!modifier.empty()) add(std::string(lang) + "@" + std::string(modifier));
    add(lang);
  }
  keys.emplace_back(key);
  return keys;
}

std::variant<DesktopEntry, DesktopEntryFailure> parseDesktopEntry(std::string_view text,
                                                                  std::string_view locale) {
  std::optional<Keys> keys = entryGroupKeys(text);
  if (!keys) return DesktopEntryFailure::noEntryGroup;

  DesktopEntry entry;
  entry.type = stringKey(*keys, "Type");
  for (const std::string& key : localizedKeys("Name", locale)) {
    // Presence decides, not content: an empty Name[de] still wins over a filled Name for a German
    // locale.
    if (keys->count(key)) {
      entry.name = stringKey(*keys, key);
      break;
    }
  }
  entry.exec = stringKey(*keys, "Exec");
  entry.tryExec = stringKey(*keys, "TryExec");
  entry.icon = stringKey(*keys, "Icon");
  entry.path = stringKey(*keys, "Path");
  entry.noDisplay = booleanKey(*keys, "NoDisplay");
  entry.hidden = booleanKey(*keys, "Hidden");
  entry.onlyShowIn = listKey(*keys, "OnlyShowIn");
  entry.notShowIn = listKey(*keys, "NotShowIn");
  entry.terminal = booleanKey(*keys, "Terminal");
  entry.startupWMClass = stringKey(*keys, "StartupWMClass");
  return entry;
}

std::variant<DesktopEntry, DesktopEntryFailure> readDesktopEntry(const std::string& path,
                                                                 std::string_view locale,
                                                                 std::size_t maxBytes) {
  // c_str() would end at the NUL, and open would then get a different, shorter path.
  if (path.find('\0') != std::string::npos) return DesktopEntryFailure::unreadable;
  // The clamp also keeps the doubling below from overflowing, since a buffer is doubled only while
  // its size is at most maxBytes.
  maxBytes = std::min<std::size_t>(maxBytes, SIZE_MAX / 2);  // room for the byte past it
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return DesktopEntryFailure::unreadable;
  // Must come after the check above, so that it holds a valid descriptor.
  FileCloser closer(fd);
  struct stat info {};
  // Asks the open descriptor rather than the path, so the file checked is the one read even if the
  // path is replaced meanwhile.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return DesktopEntryFailure::unreadable;
  if (static_cast<unsigned long long>(info.st_size) > maxBytes)
    return DesktopEntryFailure::tooLarge;

  // The file may grow after fstat: read one byte past the limit to see it.
  std::string text(std::min<std::size_t>(static_cast<std::size_t>(info.st_size), maxBytes) + 1,
                   '\0');
  std::size_t filled = 0;
  for (;;) {
    // A 100-byte file gets a 101-byte buffer, so the read after its last byte still has room and
    // returns 0 at the end. The buffer fills up only if the file holds more than fstat said; it
    // then doubles, up to maxBytes + 1, and filling that last byte proves the file too large.
    if (filled == text.size()) {
      if (filled > maxBytes) return DesktopEntryFailure::tooLarge;
      text.resize(std::min(text.size() * 2, maxBytes + 1));
    }
    ssize_t got = ::read(fd, text.data() + filled, text.size() - filled);
    // A signal interrupted the read before any data came; `filled` is unchanged, so the same read
    // is repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return DesktopEntryFailure::unreadable;
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  // Drops the unused zero bytes, which would otherwise reach the parser as text.
  text.resize(filled);
  return parseDesktopEntry(text, locale);
}

// The first rule that fails names the verdict, so an entry that is both NoDisplay and Hidden
// reports noDisplay. Reordering the checks changes what is logged, though not which entries are
// kept.
CatalogVerdict catalogVerdict(const DesktopEntry& entry, std::string_view currentDesktop,
                              std::string_view searchPath) {
  if (entry.type != "Application") return CatalogVerdict::notApplication;
  if (entry.exec.empty()) return CatalogVerdict::noExec;
  if (entry.noDisplay) return CatalogVerdict::noDisplay;
  if (entry.hidden) return CatalogVerdict::hidden;
  if (!shownIn(entry, currentDesktop)) return CatalogVerdict::notShownHere;
  // An entry without TryExec passes. This is the only check that touches the file system, and
  // entries ruled out above never get to it.
  if (!entry.tryExec.empty() && !resolveProgram(entry.tryExec, searchPath)) {
    return CatalogVerdict::tryExecMissing;
  }
  if (entry.terminal) return CatalogVerdict::terminal;
  return CatalogVerdict::kept;
}

}  // namespace kestrova
