#pragma once

#include <string>
#include <string_view>

#include "base/random_token.h"

namespace kestrova {

// The relay id and key that name this computer at the relay, kept in
// relay.json, and the public link built from them.
struct RelayIdentity {
  std::string id;
  std::string key;
  std::string host;

  // Reads relay.json in `folder`; when it is missing or lacks a valid "id"
  // or "key", makes a new identity and writes it (mode 0600; a failure is
  // logged), keeping the file's valid "host". A non-empty "host" in the file
  // replaces `defaultHost`; one that is not a host name or address (with an
  // optional port) is logged and leaves the relay off.
  static RelayIdentity load(const std::string& folder, const std::string& defaultHost,
                            const RandomSource& random = systemRandom());

  // Whether there is a relay to use: a valid host.
  bool usable() const;
  // "https://host/m/id/", or "http://…" for a relay on this machine.
  std::string publicURL() const;
  // The relay's WebSocket address for this computer.
  std::string connectURL() const;
  // The host is exactly "localhost" or "127.0.0.1", with or without a port.
  bool local() const;
};

// What the relay takes as an id (1–64) and a key (16–128 characters of
// A–Z a–z 0–9 - _), and as a host: a DNS name, an IPv4 address or a
// bracketed IPv6 address, each with an optional ":port".
bool validRelayId(std::string_view id);
bool validRelayKey(std::string_view key);
bool validRelayHost(std::string_view host);

}  // namespace kestrova
