#pragma once

#include <string>

#include "base/random_token.h"

namespace kestrova {

// The relay id and key that name this computer at the relay, kept in
// relay.json, and the public link built from them.
struct RelayIdentity {
  std::string id;
  std::string key;
  std::string host;

  // Reads relay.json in `folder`; when it is missing or lacks "id" or "key",
  // makes a new identity and writes it (mode 0600; a write failure is
  // ignored). A non-empty "host" in the file replaces `defaultHost`.
  static RelayIdentity load(const std::string& folder, const std::string& defaultHost,
                            const RandomSource& random = systemRandom());

  // "https://host/m/id/", or "http://…" for a relay on this machine.
  std::string publicURL() const;
  // The relay's WebSocket address for this computer.
  std::string connectURL() const;
  bool local() const;
};

}  // namespace kestrova
