#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <stdexcept>
#include <string>

namespace kestrova::test {

// A fresh elliptic-curve key ("P-256", "P-384") and its PEM forms, as an
// operator's signing key would come.
class EcTestKey {
 public:
  EcTestKey() : EcTestKey("P-256") {}
  explicit EcTestKey(const char* curve) : key_(EVP_EC_gen(curve)) {
    if (!key_) throw std::runtime_error("openssl ec key");
  }
  ~EcTestKey() { EVP_PKEY_free(key_); }
  EcTestKey(const EcTestKey&) = delete;
  EcTestKey& operator=(const EcTestKey&) = delete;

  EVP_PKEY* key() const { return key_; }
  // "BEGIN PRIVATE KEY": the PKCS#8 form.
  std::string pkcs8Pem() const {
    return write([&](BIO* out) {
      return PEM_write_bio_PrivateKey(out, key_, nullptr, nullptr, 0, nullptr, nullptr);
    });
  }
  // "BEGIN EC PRIVATE KEY": the SEC1 form.
  std::string sec1Pem() const {
    return write([&](BIO* out) {
      return PEM_write_bio_PrivateKey_traditional(out, key_, nullptr, nullptr, 0, nullptr, nullptr);
    });
  }
  // "BEGIN PUBLIC KEY", for a verifier in another process.
  std::string publicPem() const {
    return write([&](BIO* out) { return PEM_write_bio_PUBKEY(out, key_); });
  }

 private:
  template <typename Write>
  static std::string write(Write w) {
    BIO* out = BIO_new(BIO_s_mem());
    const int written = w(out);
    char* data = nullptr;
    const long n = BIO_get_mem_data(out, &data);
    std::string pem(data, static_cast<std::size_t>(n));
    BIO_free(out);
    if (written != 1) throw std::runtime_error("openssl pem");
    return pem;
  }

  EVP_PKEY* key_;
};

}  // namespace kestrova::test
