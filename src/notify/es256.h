#pragma once

#include <openssl/evp.h>

#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

// Whether `key` is a P-256 key, the only kind ES256 signs with.
bool isP256Key(EVP_PKEY* key);

// An ES256 signature (ECDSA P-256 with SHA-256) of `data` with `key`, in the
// raw form JSON web tokens carry: r then s, each 32 bytes big-endian. None
// when the key is not a P-256 key or signing fails.
std::optional<std::string> es256Sign(EVP_PKEY* key, std::string_view data);

// Whether `signature` (raw r‖s, 64 bytes) is `key`'s ES256 signature of
// `data`.
bool es256Verify(EVP_PKEY* key, std::string_view data, std::string_view signature);

// A signed JSON web token: base64url(header) "." base64url(claims) "."
// base64url(signature), all without padding. None when signing fails.
std::optional<std::string> es256Token(EVP_PKEY* key, std::string_view header,
                                      std::string_view claims);

}  // namespace kestrova
