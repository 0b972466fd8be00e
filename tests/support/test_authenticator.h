/*
 * Builds the byte strings of WebAuthn exchanges around one key pair that lasts as long as the
 * object. A registration goes from `authData` through `attested`, with the output of `coseKey` as
 * its last part, to `attestationObject`; an assertion passes `authData` and the `clientData` text
 * to `signAssertion`. The static builders use no key of their own, so a test can put wrong values
 * into a part and still wrap or sign it. `cbor` writes the encodings that the key and the
 * attestation object are made of.
 */
#pragma once

// A software authenticator for tests: a real P-256 key (OpenSSL) that makes
// WebAuthn registrations and assertions, and the phone app's signatures, the
// way a browser or the app would send them.

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace kestrova::test {

// The few CBOR encodings the tests need.
namespace cbor {
// The first byte holds the major type in its top three bits, then either `n` itself or a code for
// how many big-endian bytes follow. A 65-byte string gives head(2, 65) = 58 41, and the integer
// 300 gives 19 01 2C.
inline Bytes head(int major, std::uint64_t n) {
  Bytes out;
  auto m = char(major << 5);
  if (n < 24) return out + char(m | char(n));
  int size = n < 0x100 ? 1 : n < 0x10000 ? 2 : n < 0x100000000 ? 4 : 8;
  out += char(m | char(24 + (size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3)));
  for (int i = size - 1; i >= 0; --i) out += char((n >> (8 * i)) & 0xFF);
  return out;
}
inline Bytes integer(std::int64_t v) {
  // CBOR stores a negative v as -1 - v, so -7 becomes 6 and encodes as 26. This also works for the
  // smallest int64, where -v would overflow.
  return v >= 0 ? head(0, std::uint64_t(v)) : head(1, std::uint64_t(-1 - v));
}
inline Bytes bytes(std::string_view b) { return head(2, b.size()) + Bytes(b); }
inline Bytes text(std::string_view t) { return head(3, t.size()) + Bytes(t); }
// Only the head: the caller must append exactly `pairs` keys, each followed by its value.
inline Bytes map(std::size_t pairs) { return head(5, pairs); }
}  // namespace cbor

inline Bytes sha256Of(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return Bytes(reinterpret_cast<const char*>(digest), sizeof digest);
}

class TestAuthenticator {
 public:
  // Bits of the flags byte: user present, user verified, attested data included. A verified
  // registration carries up | uv | at = 0x45.
  static constexpr std::uint8_t up = 0x01, uv = 0x04, at = 0x40;

  TestAuthenticator() : key_(EVP_EC_gen("P-256"), EVP_PKEY_free) {
    if (!key_) throw std::runtime_error("no P-256 key");
    // One format byte and two 32-byte coordinates: 1 + 32 + 32 = 65.
    unsigned char point[65];
    std::size_t size = 0;
    EVP_PKEY_get_octet_string_param(key_.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point,
                                    sizeof point, &size);
    point_ = Bytes(reinterpret_cast<const char*>(point), size);
  }

  // The uncompressed point 0x04 ‖ x ‖ y.
  const Bytes& publicKey() const { return point_; }
  // Both coordinates are views into `point_` and must not outlive this object.
  std::string_view x() const { return std::string_view(point_).substr(1, 32); }
  std::string_view y() const { return std::string_view(point_).substr(33, 32); }

  // A COSE key; the defaults describe this authenticator's ES256 key.
  Bytes coseKey(std::int64_t alg = -7, std::int64_t crv = 1) const {
    return coseKey(alg, crv, x(), y());
  }
  static Bytes coseKey(std::int64_t alg, std::int64_t crv, std::string_view x, std::string_view y) {
    // The five pairs are key type, algorithm, curve, x and y. With the defaults the bytes run A5
    // 01 02 03 26 20 01 21 58 20, x, 22 58 20, y.
    return cbor::map(5) + cbor::integer(1) + cbor::integer(2) + cbor::integer(3) +
           cbor::integer(alg) + cbor::integer(-1) + cbor::integer(crv) + cbor::integer(-2) +
           cbor::bytes(x) + cbor::integer(-3) + cbor::bytes(y);
  }

  // rpIdHash ‖ flags ‖ counter, and for registrations the attested data.
  static Bytes authData(std::string_view rpId, std::uint8_t flags, std::uint32_t counter) {
    Bytes out = sha256Of(rpId);
    out += char(flags);
    // Big-endian, so a counter of 258 ends in 00 00 01 02; the whole is 32 + 1 + 4 = 37 bytes.
    for (int i = 3; i >= 0; --i) out += char((counter >> (8 * i)) & 0xFF);
    return out;
  }
  // The flags byte inside `authData` stays as it is, so the caller must already have set `at`
  // there.
  static Bytes attested(Bytes authData, std::string_view credentialId, const Bytes& cose) {
    authData += Bytes(16, '\0');  // authenticator model id
    authData += char(credentialId.size() >> 8);
    authData += char(credentialId.size() & 0xFF);
    return authData + Bytes(credentialId) + cose;
  }
  static Bytes attestationObject(const Bytes& authData) {
    return cbor::map(3) + cbor::text("fmt") + cbor::text("none") + cbor::text("attStmt") +
           cbor::map(0) + cbor::text("authData") + cbor::bytes(authData);
  }

  // The values go in without JSON escaping, so a quote or backslash in them changes the JSON.
  static std::string clientData(std::string_view type, std::string_view challenge,
                                std::string_view origin) {
    return R"({"type":")" + std::string(type) + R"(","challenge":")" + std::string(challenge) +
           R"(","origin":")" + std::string(origin) + R"(","crossOrigin":false})";
  }

  // DER ECDSA signature over SHA-256 of `message`.
  Bytes sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::size_t size = 0;
    EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_.get());
    // Without an output buffer this call only reports the largest size the signature can have;
    // nothing is signed yet.
    EVP_DigestSign(ctx.get(), nullptr, &size,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    Bytes der(size, '\0');
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(der.data()), &size,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    // The length of a DER signature varies with its two numbers, so the bytes left over from the
    // upper bound must go.
    der.resize(size);
    return der;
  }
  // What a browser signs for an assertion.
  Bytes signAssertion(const Bytes& authData, std::string_view clientDataJSON) const {
    // `sign` hashes this concatenation again, so the client data is hashed twice and `authData`
    // once.
    return sign(authData + sha256Of(clientDataJSON));
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
  Bytes point_;
};

}  // namespace kestrova::test
