#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// The files another program put on the clipboard, from the two forms X11
// programs write: `text/uri-list` (RFC 2483: one URI per line, "#" starts a
// comment) and `x-special/gnome-copied-files` ("copy" or "cut", then one URI
// per line). Only `file:` URLs of this host count: no host, "localhost" or
// `hostName`. Paths are percent-decoded; a URL with a bad escape, a NUL, or
// a path that is not absolute is skipped. At most `kMaxLines` lines are
// read, so a huge list costs a bounded amount of work.
inline constexpr std::size_t kFileUrlMaxLines = 1000;

std::vector<std::string> filePathsOfUriList(std::string_view text, std::string_view hostName);
std::vector<std::string> filePathsOfCopiedFiles(std::string_view text, std::string_view hostName);

// One `file:` URL as a local path; empty when it is not one of this host.
std::string filePathOfUrl(std::string_view url, std::string_view hostName);

}  // namespace kestrova
