#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace kestrova {

// The download site's version.json, read from an answer that came from
// outside. Only "version" and "url" are read.
struct UpdateManifest {
  std::string version;
  // Absolute https with a host, as Boost.URL writes it back (scheme in lower
  // case), so what the browser opens is what was checked.
  std::string url;
};

// Why an answer is not a usable manifest, in words for the log line and the
// user's "failed" report.
struct ManifestProblem {
  std::string reason;
};

// Accepts only a 200 answer whose body (at most 64 KiB) is a JSON object with a string
// "version" (at most 64 characters, no control characters) and a string
// "url" (at most 2,048 characters, absolute, https in any case, with a
// host). Never throws.
std::variant<UpdateManifest, ManifestProblem> parseUpdateManifest(long status,
                                                                  std::string_view body);

// Whether version `a` is later than `b` (what `Update::isNewer` answers):
// dot-separated decimal numbers, empty pieces dropped, a piece that is not
// all digits counting as 0, a missing piece as 0. Pieces of any length
// compare by value.
bool versionIsNewer(std::string_view a, std::string_view b);

}  // namespace kestrova
