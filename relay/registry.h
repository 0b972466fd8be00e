#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "relay/address_limits.h"

namespace kestrova::relay {

// The key a computer first registered with, as its SHA-256: the key itself
// is never stored.
struct Pin {
  std::string sha256;  // lower-case hex
  std::int64_t firstSeen = 0;  // Unix seconds
  std::int64_t lastSeen = 0;
};

using Pins = std::map<std::string, Pin>;

// pins.json: id -> {"sha256", "firstSeen", "lastSeen"}. A missing file is
// no pins; one that cannot be read or parsed is an error text.
struct PinsRead {
  Pins pins;
  std::optional<std::string> error;
};
PinsRead readPins(const std::string& path);
// Written atomically, mode 0600. Returns the error text on failure.
std::optional<std::string> writePins(const std::string& path, const Pins& pins);

// Relay ids, one a line; "#" starts a comment; blank lines are skipped.
std::set<std::string> parseAllowList(std::string_view text);

// Which computers may register, and with which key. One thread; `clock` and
// `limits` must outlive it.
class Registry {
 public:
  enum class Outcome { Accepted, BadRequest, NotAllowed, WrongKey, TooMany };
  struct Result {
    Outcome outcome = Outcome::BadRequest;
    std::string id;  // the id asked for, when it was well-formed
  };

  Registry(const Clock& clock, AddressLimits& limits, std::string pinsPath, Pins pins)
      : clock_(clock), limits_(limits), pinsPath_(std::move(pinsPath)), pins_(std::move(pins)) {}

  void setAllowed(std::set<std::string> allowed) { allowed_ = std::move(allowed); }
  // The pins file changed under the relay (the `unpin` command).
  void setPins(Pins pins) { pins_ = std::move(pins); }

  // Checks a "/mac" query (exactly one id and one key) from `addressKey`.
  // The first accepted key of an id is pinned; every failure counts against
  // the address.
  Result registerComputer(std::string_view query, const std::string& addressKey);

  // Whether phones asking for `id` get "not connected" rather than "not valid".
  bool known(const std::string& id) const { return allowed_.count(id) || pins_.count(id); }

  const Pins& pins() const { return pins_; }

 private:
  Result failed(Outcome outcome, const std::string& addressKey, std::string id);

  const Clock& clock_;
  AddressLimits& limits_;
  std::string pinsPath_;
  Pins pins_;
  std::set<std::string> allowed_;
};

// The hex SHA-256 of `key`.
std::string keyHash(std::string_view key);

}  // namespace kestrova::relay
