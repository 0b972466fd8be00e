#pragma once

#include <optional>
#include <string>

namespace kestrova::relay {

// What the `allow` and `unpin` commands do to the files of a relay that
// may be running: each file is replaced atomically and keeps its owner, so
// a relay running as another user still reads it. Each returns the error
// text on failure.
std::optional<std::string> allowId(const std::string& allowPath, const std::string& id);
std::optional<std::string> unpinId(const std::string& pinsPath, const std::string& id);

}  // namespace kestrova::relay
