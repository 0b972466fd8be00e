/*
 * Loads a P-256 signing key from a file holding its bare private scalar, or generates one and
 * stores it in the same form. The public point is not stored: it is computed again from the scalar
 * on loading. The finished EVP_PKEY passes to a PushKey, which encodes the public point once at
 * construction and frees the key at the end.
 */
#include "notify/push_key.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/param_build.h>

#include "base/log.h"
#include "base/secret_file.h"

namespace kestrova {
namespace {

// A P-256 key from its 32-byte private scalar, with the public point derived.
EVP_PKEY* keyFromScalar(const std::string& raw) {
  if (raw.size() != 32) return nullptr;
  BIGNUM* priv = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()), 32, nullptr);
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  EC_POINT* pub = group ? EC_POINT_new(group) : nullptr;
  EVP_PKEY* key = nullptr;
  unsigned char point[65];
  // A valid scalar lies between 1 and the group order minus 1. The null tests come first because
  // the later calls use these pointers; a non-null `pub` also implies a group.
  bool ok = priv && pub && !BN_is_zero(priv) && BN_cmp(priv, EC_GROUP_get0_order(group)) < 0 &&
            EC_POINT_mul(group, pub, priv, nullptr, nullptr, nullptr) == 1 &&
            EC_POINT_point2oct(group, pub, POINT_CONVERSION_UNCOMPRESSED, point, sizeof point,
                               nullptr) == sizeof point;
  if (ok) {
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, priv);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    if (ctx && params && EVP_PKEY_fromdata_init(ctx) == 1) {
      EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_KEYPAIR, params);
    }
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
  }
  // Reached on success and failure alike; OpenSSL's free functions accept null. The scalar is
  // wiped as it is freed.
  EC_POINT_free(pub);
  EC_GROUP_free(group);
  BN_clear_free(priv);
  return key;
}

std::string privateScalar(EVP_PKEY* key) {
  BIGNUM* priv = nullptr;
  if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &priv) != 1) return "";
  // Padded to the full 32 bytes: a scalar with a leading zero byte would otherwise come out as 31,
  // and keyFromScalar would refuse it at the next start.
  std::string raw(32, '\0');
  BN_bn2binpad(priv, reinterpret_cast<unsigned char*>(raw.data()), 32);
  BN_clear_free(priv);
  return raw;
}

}  // namespace

std::shared_ptr<PushKey> PushKey::loadOrCreate(const std::string& path) {
  ReadResult read = readWholeFile(path);
  EVP_PKEY* key = read.status == ReadResult::Status::Read ? keyFromScalar(read.content) : nullptr;
  if (!key) {
    key = EVP_EC_gen("P-256");
    if (!key) return nullptr;
    if (auto error = writeSecretFile(path, privateScalar(key))) {
      logSystem("Kestrova push key not saved: " + *error);
    }
  }
  return std::shared_ptr<PushKey>(new PushKey(key));
}

PushKey::PushKey(EVP_PKEY* key) : key_(key) {
  unsigned char point[65];
  std::size_t n = 0;
  // The point takes 1 + 32 + 32 = 65 bytes. If it cannot be read, publicKey_ stays empty.
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &n) == 1) {
    publicKey_ = base64URL(std::string(reinterpret_cast<char*>(point), n));
  }
}

// The pointer that key() hands out is borrowed and ends here.
PushKey::~PushKey() { EVP_PKEY_free(key_); }

}  // namespace kestrova
