#include "transfer/file_urls.h"

#include <optional>

#include "base/text.h"

namespace kestrova {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    int high = hexValue(text[i + 1]);
    int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Calls `line` for each line (LF or CRLF) of the first kFileUrlMaxLines.
template <typename Each>
void eachLine(std::string_view text, Each line) {
  std::size_t count = 0;
  while (!text.empty() && count < kFileUrlMaxLines) {
    std::size_t end = text.find('\n');
    std::string_view current = text.substr(0, end);
    if (!current.empty() && current.back() == '\r') current.remove_suffix(1);
    line(current);
    ++count;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

std::string filePathOfUrl(std::string_view url, std::string_view hostName) {
  constexpr std::string_view kScheme = "file:";
  if (url.size() < kScheme.size() || !equalsIgnoringCase(url.substr(0, kScheme.size()), kScheme))
    return {};
  std::string_view rest = url.substr(kScheme.size());
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return {};
    std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !equalsIgnoringCase(host, "localhost") &&
        (hostName.empty() || !equalsIgnoringCase(host, hostName)))
      return {};
    rest.remove_prefix(slash);
  }
  // A query or fragment is not part of the path.
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.empty() || rest.front() != '/') return {};
  std::optional<std::string> path = percentDecoded(rest);
  if (!path || path->find('\0') != std::string::npos) return {};
  return *path;
}

std::vector<std::string> filePathsOfUriList(std::string_view text, std::string_view hostName) {
  std::vector<std::string> paths;
  eachLine(text, [&](std::string_view line) {
    line = trimSpacesAndTabs(line);
    if (line.empty() || line.front() == '#') return;
    std::string path = filePathOfUrl(line, hostName);
    if (!path.empty()) paths.push_back(std::move(path));
  });
  return paths;
}

std::vector<std::string> filePathsOfCopiedFiles(std::string_view text, std::string_view hostName) {
  std::vector<std::string> paths;
  bool first = true;
  bool valid = false;
  eachLine(text, [&](std::string_view line) {
    if (first) {
      first = false;
      valid = line == "copy" || line == "cut";
      return;
    }
    if (!valid) return;
    std::string path = filePathOfUrl(trimSpacesAndTabs(line), hostName);
    if (!path.empty()) paths.push_back(std::move(path));
  });
  return paths;
}

}  // namespace kestrova
