#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"

namespace kestrova {

// The name of the owner link device: the one whose token is in the link and
// QR code shown on this computer. Existing devices.json files hold it under this
// name, so it stays as it is.
inline constexpr std::string_view ownerLinkName = "Link from the Mac window";
// How long a check-in keeps a device in.
inline constexpr std::chrono::seconds verifyEvery{86400};

// Where to tell a device about pairing requests: a Web Push endpoint
// ("https://…") or "apns:" and an APNs device token. `p256dh` and `auth` are
// kept as the browser reported them; notifications carry no payload.
struct PushSubscription {
  std::string endpoint;
  std::string p256dh;
  std::string auth;

  bool operator==(const PushSubscription&) const = default;
};

// A WebAuthn credential registered from a device's browser.
struct Passkey {
  std::string rpId;
  std::string credentialId;  // base64url, no padding
  Bytes publicKey;           // 65-byte uncompressed P-256 point
  std::uint32_t signCount = 0;

  bool operator==(const Passkey&) const = default;
};

// One device that may use this computer. A value: the registry hands out copies.
struct PairedDevice {
  std::string id;
  std::string name;
  std::string token;
  WallTime added;
  bool owner = false;
  std::optional<PushSubscription> push;
  WallTime verifiedAt;
  std::vector<Passkey> passkeys;   // at most one per rpId
  std::optional<Bytes> nativeKey;  // X9.63 P-256 public key of the phone app

  // False once a day has passed since the last check-in: the device is due.
  bool fresh(WallTime now) const { return now - verifiedAt < verifyEvery; }
  bool isOwnerLink() const { return name == ownerLinkName; }

  bool operator==(const PairedDevice&) const = default;
};

}  // namespace kestrova
