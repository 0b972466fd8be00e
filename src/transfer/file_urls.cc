#include "transfer/file_urls.h"

#include <optional>

#include "base/text.h"
#include "base/url_text.h"

namespace kestrova {

namespace {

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
