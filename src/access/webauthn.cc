/*
 * Issues one-time challenges and checks the passkey registrations and signatures that answer them,
 * with OpenSSL doing the P-256 and SHA-256 work. A challenge is bound to a token and a family,
 * kept in `challenges_` under `lock_`, and removed by the first attempt to take it. The browser
 * ceremonies check the client data first, then the authenticator data, then the key or signature;
 * the app path verifies a signature over the challenge alone. The first failed check decides the
 * result, and new passkeys and counters are returned for the caller to store.
 */
#include "access/webauthn.h"

#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/sha.h>

#include <boost/json/parse.hpp>
#include <memory>

#include "access/cbor.h"
#include "base/base64.h"

namespace kestrova {
namespace {

using Failure = WebAuthn::Failure;

// Bits of the flags byte, which is byte 32 of the authenticator data.
constexpr std::uint8_t userPresent = 0x01;
constexpr std::uint8_t userVerified = 0x04;
constexpr std::uint8_t attestedData = 0x40;
// 32 bytes of rpId hash, 1 of flags and 4 of counter.
constexpr std::size_t authDataMinimum = 37;
// The byte 0x04, then 32 bytes each of x and y.
constexpr std::size_t pointSize = 65;

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

Bytes sha256(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return Bytes(reinterpret_cast<const char*>(digest), sizeof digest);
}

// A P-256 public key from its uncompressed X9.63 form; none unless the
// point is on the curve.
Pkey p256Key(std::string_view point) {
  // Refuses other encodings, such as the 33-byte compressed form, before OpenSSL sees them.
  if (point.size() != pointSize || std::uint8_t(point[0]) != 0x04) return nullptr;
  std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> build(OSSL_PARAM_BLD_new(),
                                                                        OSSL_PARAM_BLD_free);
  // The builder keeps only pointers until `OSSL_PARAM_BLD_to_param` copies the values, so `point`
  // must stay alive until then. The length 0 lets OpenSSL measure the group name itself.
  if (!build ||
      !OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) ||
      !OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                        point.size())) {
    return nullptr;
  }
  std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(
      OSSL_PARAM_BLD_to_param(build.get()), OSSL_PARAM_free);
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr), EVP_PKEY_CTX_free);
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
  EVP_PKEY* raw = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) return nullptr;
  // Owned from here on, so the failure return below frees it.
  Pkey key(raw);
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> check(
      EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr), EVP_PKEY_CTX_free);
  if (!check || EVP_PKEY_public_check(check.get()) != 1) return nullptr;
  return key;
}

// The signature in canonical DER; none unless `der` is exactly one ECDSA
// signature.
std::optional<Bytes> derSignature(std::string_view der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, long(der.size()));
  if (!sig) return std::nullopt;
  // `d2i_ECDSA_SIG` moves `p` past what it parsed; bytes left over after the signature make this
  // false.
  bool whole = p == reinterpret_cast<const unsigned char*>(der.data()) + der.size();
  unsigned char* out = nullptr;
  // With `out` null, OpenSSL allocates the buffer, which has to be released with `OPENSSL_free`
  // after the copy. Leftover bytes skip the encoding, so nothing is allocated then.
  int length = whole ? i2d_ECDSA_SIG(sig, &out) : -1;
  ECDSA_SIG_free(sig);
  if (length <= 0) return std::nullopt;
  Bytes canonical(reinterpret_cast<const char*>(out), std::size_t(length));
  OPENSSL_free(out);
  return canonical;
}

// Takes the whole message, not its digest, because `EVP_DigestVerify` does the hashing. Only 1
// means a match; errors can give other nonzero values.
bool verifies(EVP_PKEY* key, std::string_view message, const Bytes& der) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1) {
    return false;
  }
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

struct AuthData {
  std::uint8_t flags = 0;
  std::uint32_t counter = 0;
};

std::variant<AuthData, Failure> checkAuthData(std::string_view data, std::string_view rpId) {
  if (data.size() < authDataMinimum) return Failure::BadAuthData;
  if (data.substr(0, 32) != sha256(rpId)) return Failure::BadAuthData;
  AuthData out;
  out.flags = std::uint8_t(data[32]);
  // Both bits are required: flags of 0x01 fail, while 0x05 and 0x45 pass.
  if ((out.flags & userPresent) == 0 || (out.flags & userVerified) == 0) {
    return Failure::BadAuthData;
  }
  // The counter is big-endian: bytes 00 00 01 02 give 258.
  for (std::size_t i = 33; i < 37; ++i) out.counter = (out.counter << 8) | std::uint8_t(data[i]);
  return out;
}

// Accepts null, so a missing map entry simply counts as a mismatch.
bool isInteger(const CBOR::Value* v, std::int64_t expected) {
  return v && v->kind == CBOR::Value::Kind::Integer && v->integer == expected;
}

// The result points into `key` and lives only as long as it does. A missing entry, another type or
// a length other than 32 gives null.
const std::string* coordinate(const CBOR::Value& key, std::int64_t label) {
  const CBOR::Value* v = key.find(CBOR::Key::ofInt(label));
  if (!v || v->kind != CBOR::Value::Kind::Bytes || v->string.size() != 32) return nullptr;
  return &v->string;
}

}  // namespace

WebAuthn::WebAuthn(const Clock& clock, RandomSource random)
    : clock_(clock), random_(std::move(random)) {}

std::string WebAuthn::challenge(std::string_view token, Family family) {
  unsigned char bytes[challengeSize];
  random_(bytes, sizeof bytes);
  std::string text =
      base64URL(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
  MonoTime now = clock_.monoNow();
  std::lock_guard lock(lock_);
  // Challenges that were never answered are cleared out here, by the first call after they expire.
  std::erase_if(challenges_, [now](const auto& entry) { return entry.second.expires <= now; });
  challenges_[text] = Issued{std::string(token), now + challengeLifetime, family};
  return text;
}

// The challenge is removed before it is judged, so an expired one, or one tried with the wrong
// token or family, is used up as well.
bool WebAuthn::takeChallenge(std::string_view challenge, std::string_view token, Family family) {
  std::optional<Issued> issued;
  {
    std::lock_guard lock(lock_);
    auto found = challenges_.find(std::string(challenge));
    if (found == challenges_.end()) return false;
    issued = std::move(found->second);
    challenges_.erase(found);
  }
  // Works on the record moved out of the map, so no lock is needed. An empty token never matches,
  // because `equal` refuses it.
  return issued->expires > clock_.monoNow() && issued->family == family &&
         equal(issued->token, token);
}

namespace {

// The checks every browser ceremony starts with, in their order. The
// challenge is used up once it has been read.
std::optional<Failure> checkClientData(WebAuthn& webAuthn, std::string_view json,
                                       std::string_view type, std::string_view origin,
                                       std::string_view token) {
  // With an error code, malformed JSON is reported here instead of thrown.
  boost::system::error_code ec;
  auto value = boost::json::parse(json, ec);
  if (ec || !value.is_object()) return Failure::BadClientData;
  const auto& o = value.as_object();
  const auto* t = o.if_contains("type");
  if (!t || !t->is_string() || t->as_string() != type) return Failure::BadClientData;
  const auto* c = o.if_contains("challenge");
  const auto* r = o.if_contains("origin");
  if (!c || !c->is_string() || !r || !r->is_string()) return Failure::BadClientData;
  // Malformed data or a wrong type has returned by now and leaves the challenge usable; a wrong
  // origin, compared below, costs it.
  if (!webAuthn.takeChallenge(c->as_string(), token, WebAuthn::Family::Passkey)) {
    return Failure::BadChallenge;
  }
  if (r->as_string() != origin) return Failure::BadOrigin;
  return std::nullopt;
}

}  // namespace

std::variant<Passkey, Failure> WebAuthn::registerPasskey(std::string_view token,
                                                         std::string_view rpId,
                                                         std::string_view origin,
                                                         std::string_view clientDataJSON,
                                                         std::string_view attestationObject) {
  if (auto failure = checkClientData(*this, clientDataJSON, "webauthn.create", origin, token)) {
    return *failure;
  }
  auto decoded = CBOR::decode(attestationObject);
  auto* object = std::get_if<CBOR::Value>(&decoded);
  const CBOR::Value* authValue = object ? object->find(CBOR::Key::ofText("authData")) : nullptr;
  if (!authValue || authValue->kind != CBOR::Value::Kind::Bytes) return Failure::BadAuthData;
  const std::string& data = authValue->string;

  auto checked = checkAuthData(data, rpId);
  if (auto* failure = std::get_if<Failure>(&checked)) return *failure;
  const AuthData& auth = std::get<AuthData>(checked);
  // After the first 37 bytes come a 16-byte authenticator model id, skipped here, and the
  // credential id's length in bytes 53 and 54. The id starts at byte 55, so 56 leaves room for an
  // empty id and one byte of key.
  if ((auth.flags & attestedData) == 0 || data.size() < 56) return Failure::BadAuthData;
  // Bytes 00 20 give a length of 32: the key then starts at byte 87, and the data must hold at
  // least 88 bytes.
  std::size_t idLength = (std::size_t(std::uint8_t(data[53])) << 8) | std::uint8_t(data[54]);
  if (data.size() < 55 + idLength + 1) return Failure::BadAuthData;
  // A view into `decoded`, which stays alive until the function returns.
  std::string_view credentialId = std::string_view(data).substr(55, idLength);

  auto coseDecoded = CBOR::decode(std::string_view(data).substr(55 + idLength));
  auto* cose = std::get_if<CBOR::Value>(&coseDecoded);
  if (!cose || cose->kind != CBOR::Value::Kind::Map) return Failure::BadKey;
  // In COSE terms: key type EC2, algorithm ES256 and curve P-256, the one combination `p256Key`
  // and `verifies` can handle.
  if (!isInteger(cose->find(CBOR::Key::ofInt(1)), 2) ||
      !isInteger(cose->find(CBOR::Key::ofInt(3)), -7) ||
      !isInteger(cose->find(CBOR::Key::ofInt(-1)), 1)) {
    return Failure::BadKey;
  }
  const std::string* x = coordinate(*cose, -2);
  const std::string* y = coordinate(*cose, -3);
  if (!x || !y) return Failure::BadKey;
  // The same 65-byte form is checked here and stored in the passkey, so `assertPasskey` can give
  // it to `p256Key` unchanged.
  Bytes point = "\x04" + *x + *y;
  if (!p256Key(point)) return Failure::BadKey;

  Passkey passkey;
  passkey.rpId = std::string(rpId);
  passkey.credentialId = base64URL(credentialId);
  passkey.publicKey = std::move(point);
  passkey.signCount = auth.counter;
  return passkey;
}

std::variant<std::uint32_t, Failure> WebAuthn::assertPasskey(std::string_view token,
                                                             const Passkey& passkey,
                                                             std::string_view origin,
                                                             std::string_view clientDataJSON,
                                                             std::string_view authenticatorData,
                                                             std::string_view signature) {
  if (auto failure = checkClientData(*this, clientDataJSON, "webauthn.get", origin, token)) {
    return *failure;
  }
  auto checked = checkAuthData(authenticatorData, passkey.rpId);
  if (auto* failure = std::get_if<Failure>(&checked)) return *failure;
  Pkey key = p256Key(passkey.publicKey);
  auto der = derSignature(signature);
  // A signature that cannot be parsed is reported as BadKey; BadSignature means it was well formed
  // but did not match.
  if (!key || !der) return Failure::BadKey;
  // The signature covers the authenticator data followed by the hash of the client data. The JSON
  // must be hashed exactly as received, since writing it out again could change its bytes.
  Bytes message = Bytes(authenticatorData) + sha256(clientDataJSON);
  if (!verifies(key.get(), message, *der)) return Failure::BadSignature;
  return std::get<AuthData>(checked).counter;
}

// There is no client data, and so no origin, on this path. The App family keeps a challenge issued
// for a passkey from being answered here.
std::optional<Failure> WebAuthn::assertNative(std::string_view token, std::string_view challenge,
                                              std::string_view publicKey,
                                              std::string_view signature) {
  if (!takeChallenge(challenge, token, Family::App)) return Failure::BadChallenge;
  // The app signs the random bytes themselves, not their base64 text.
  auto message = base64URLDecode(challenge);
  Pkey key = p256Key(publicKey);
  auto der = derSignature(signature);
  if (!message || !key || !der) return Failure::BadKey;
  if (!verifies(key.get(), *message, *der)) return Failure::BadSignature;
  return std::nullopt;
}

const char* WebAuthn::name(Failure failure) {
  switch (failure) {
    case Failure::BadClientData:
      return "badClientData";
    case Failure::BadChallenge:
      return "badChallenge";
    case Failure::BadOrigin:
      return "badOrigin";
    case Failure::BadAuthData:
      return "badAuthData";
    case Failure::BadKey:
      return "badKey";
    case Failure::BadSignature:
      return "badSignature";
  }
  // Reached only when no case matches. Leaving out a default lets the compiler warn when an
  // enumerator has no case.
  return "badKey";
}

}  // namespace kestrova
