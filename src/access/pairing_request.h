#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "access/paired_device.h"
#include "access/peer_address.h"
#include "base/clock.h"

namespace kestrova {

// What a requester learns about its request.
struct Outcome {
  enum class Kind {
    Allowed,  // `token` is the device token the requester is to use
    Denied,
    Pending,  // no decision yet; only for a wait that timed out
    Gone,     // expired, already removed, or never existed
  };
  Kind kind = Kind::Gone;
  std::string token;

  static Outcome allowed(std::string token) { return {Kind::Allowed, std::move(token)}; }
  static Outcome denied() { return {Kind::Denied, {}}; }
  static Outcome pending() { return {Kind::Pending, {}}; }
  static Outcome gone() { return {Kind::Gone, {}}; }

  bool operator==(const Outcome&) const = default;
};

enum class SubmitError { WrongCode, Locked, BadName };

// A guest's request to pair, or a device's request to keep access. Shared
// between the pending map and the timers; guarded by the registry's lock.
struct Request {
  std::string name;
  std::optional<std::string> renewToken;  // set for a renewal
  std::optional<Passkey> passkey;         // a renewal that replaces this passkey
  std::optional<PeerAddress> from;        // set for a guest's request
  MonoTime created;
  std::uint64_t serial = 0;  // orders requests made at the same instant
  std::optional<Outcome> outcome;
  std::vector<std::function<void(const Outcome&)>> waiters;
};

// An undecided request as the owner's screens list it.
struct PendingRequest {
  std::string id;
  std::string name;
  bool renew = false;

  bool operator==(const PendingRequest&) const = default;
};

}  // namespace kestrova
