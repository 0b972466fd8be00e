#pragma once

#include <memory>
#include <string>

#include <openssl/evp.h>

#include "base/base64.h"

namespace kestrova {

// The P-256 key that signs Web Push authorisations. Kept in the file
// "push-key" (the 32-byte private scalar, mode 0600) so that browsers'
// subscriptions stay valid across restarts.
class PushKey {
 public:
  // Reads `path`, or makes a new key and writes it when the file is missing
  // or holds no valid key (a write failure leaves the key in memory only).
  static std::shared_ptr<PushKey> loadOrCreate(const std::string& path);
  ~PushKey();

  // The public point, uncompressed (0x04, X, Y), in base64url without
  // padding: 87 characters. Browsers subscribe with it.
  const std::string& publicKey() const { return publicKey_; }
  EVP_PKEY* key() const { return key_; }

 private:
  explicit PushKey(EVP_PKEY* key);
  EVP_PKEY* key_;
  std::string publicKey_;
};

}  // namespace kestrova
