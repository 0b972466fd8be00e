#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "access/paired_device.h"
#include "access/token.h"
#include "base/bytes.h"
#include "base/clock.h"

namespace kestrova {

// The daily check-in of owner devices: one-use challenges, and the checks of
// a passkey registration, a passkey assertion and the phone app's signature.
// Attestation is not verified; a registration proves only that an
// authenticator with user verification made the key for this host name.
//
// One instance for the whole run, shared by the connection queues that call
// it; the challenge store has its own lock, never held while calling out.
// `clock` must outlive the instance.
class WebAuthn {
 public:
  // In the order the checks meet them; each check reports the first.
  enum class Failure { BadClientData, BadChallenge, BadOrigin, BadAuthData, BadKey, BadSignature };

  // The endpoints a challenge was made for, and the only ones that accept
  // it: a challenge for the app's check-in cannot register a passkey.
  enum class Family { Passkey, App };

  static constexpr std::size_t challengeSize = 32;
  static constexpr std::chrono::seconds challengeLifetime{120};

  explicit WebAuthn(const Clock& clock, RandomSource random = systemRandom());

  // A new challenge (base64url, 43 characters) for the device holding
  // `token`, for the `family` of checks; expired ones are dropped.
  std::string challenge(std::string_view token, Family family);
  // Uses the challenge up, whatever the answer: true when it was issued, has
  // not expired, belongs to `token` and was made for `family`.
  bool takeChallenge(std::string_view challenge, std::string_view token, Family family);

  // A passkey registration made in a browser ("webauthn.create"), with a
  // challenge of the Passkey family; so is an assertion.
  std::variant<Passkey, Failure> registerPasskey(std::string_view token, std::string_view rpId,
                                                 std::string_view origin,
                                                 std::string_view clientDataJSON,
                                                 std::string_view attestationObject);
  // A passkey assertion ("webauthn.get"); on success the authenticator's new
  // signature counter, which is not compared with the stored one.
  std::variant<std::uint32_t, Failure> assertPasskey(std::string_view token, const Passkey& passkey,
                                                     std::string_view origin,
                                                     std::string_view clientDataJSON,
                                                     std::string_view authenticatorData,
                                                     std::string_view signature);
  // The phone app's DER signature over the decoded challenge bytes (of the
  // App family), with its X9.63 public key. None on success.
  std::optional<Failure> assertNative(std::string_view token, std::string_view challenge,
                                      std::string_view publicKey, std::string_view signature);

  // The failure's name as error texts carry it ("badSignature").
  static const char* name(Failure failure);

 private:
  struct Issued {
    std::string token;
    MonoTime expires;
    Family family;
  };

  const Clock& clock_;
  const RandomSource random_;
  std::mutex lock_;
  std::map<std::string, Issued> challenges_;
};

}  // namespace kestrova
