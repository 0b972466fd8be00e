#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ui.h>

#include <atomic>
#include <stdexcept>
#include <string>

namespace kestrova::test {

// `keyPem` (an unencrypted PEM key) encrypted with a password: as PKCS#8
// ("ENCRYPTED PRIVATE KEY"), or in the older form with Proc-Type and
// DEK-Info headers.
inline std::string encryptedKeyPem(const std::string& keyPem, bool olderForm = false) {
  BIO* in = BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  if (!key) throw std::runtime_error("openssl key");
  BIO* out = BIO_new(BIO_s_mem());
  static const char password[] = "correct horse";
  auto* pass = reinterpret_cast<unsigned char*>(const_cast<char*>(password));
  int written = olderForm
                    ? PEM_write_bio_PrivateKey_traditional(out, key, EVP_aes_256_cbc(), pass,
                                                           sizeof password - 1, nullptr, nullptr)
                    : PEM_write_bio_PrivateKey(out, key, EVP_aes_256_cbc(), pass,
                                               sizeof password - 1, nullptr, nullptr);
  EVP_PKEY_free(key);
  char* data = nullptr;
  long n = BIO_get_mem_data(out, &data);
  std::string pem(data, static_cast<std::size_t>(n));
  BIO_free(out);
  if (written != 1) throw std::runtime_error("openssl encrypt");
  return pem;
}

// A fresh RSA key as PEM, for a key of another type than a P-256 leaf.
inline std::string rsaKeyPem() {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  if (!key) throw std::runtime_error("openssl rsa");
  BIO* out = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
  EVP_PKEY_free(key);
  char* data = nullptr;
  long n = BIO_get_mem_data(out, &data);
  std::string pem(data, static_cast<std::size_t>(n));
  BIO_free(out);
  return pem;
}

// Replaces OpenSSL's default user interface, which the default password
// callback uses to ask on the terminal, with one that records that it was
// asked and answers nothing; restored at the end of the scope.
class PasswordPromptWatch {
 public:
  PasswordPromptWatch() : method_(UI_create_method("password prompt watch")) {
    UI_method_set_reader(method_, [](UI*, UI_STRING*) {
      asked_ = true;
      return 0;
    });
    previous_ = UI_get_default_method();
    UI_set_default_method(method_);
    asked_ = false;
  }
  ~PasswordPromptWatch() {
    UI_set_default_method(previous_);
    UI_destroy_method(method_);
  }
  PasswordPromptWatch(const PasswordPromptWatch&) = delete;
  PasswordPromptWatch& operator=(const PasswordPromptWatch&) = delete;

  bool asked() const { return asked_; }

 private:
  static inline std::atomic<bool> asked_{false};
  UI_METHOD* method_;
  const UI_METHOD* previous_;
};

}  // namespace kestrova::test
