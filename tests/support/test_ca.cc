/*
 * Builds a short-lived certificate chain in memory with OpenSSL. The TestCA constructor makes a
 * self-signed root and keeps its key; issue makes a new key for each leaf, signs the leaf with the
 * root's key and returns both as PEM text. Both go through newCertificate for the common fields
 * and addExtension for the rest, and are signed last, because the signature covers everything set
 * before it.
 */
#include "tests/support/test_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace kestrova::test {
namespace {

// The data pointer leads into the BIO's own buffer, so the text is copied out before BIO_free.
std::string pemOf(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

std::string pemOf(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

// The value uses OpenSSL's configuration syntax. The context names issuer and subject because key
// identifiers are computed from them; for the root both are the same certificate. X509_add_ext
// adds a copy, so the extension is freed here.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) throw std::runtime_error("openssl extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* newCertificate(EVP_PKEY* key, const std::string& commonName, long serial) {
  X509* cert = X509_new();
  // The version field counts from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  return cert;
}

}  // namespace

struct TestCA::Keys {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
};

TestCA::TestCA(const std::string& name) : keys_(new Keys) {
  keys_->key = EVP_EC_gen("P-256");
  if (!keys_->key) throw std::runtime_error("openssl key");
  keys_->cert = newCertificate(keys_->key, name, 1);
  X509_set_issuer_name(keys_->cert, X509_get_subject_name(keys_->cert));
  addExtension(keys_->cert, keys_->cert, NID_basic_constraints, "critical,CA:TRUE");
  addExtension(keys_->cert, keys_->cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  // Hashes the public key that newCertificate has already set. Leaves depend on this identifier:
  // their "keyid:always" extension copies it and fails without it.
  addExtension(keys_->cert, keys_->cert, NID_subject_key_identifier, "hash");
  X509_sign(keys_->cert, keys_->key, EVP_sha256());
  certificatePem_ = pemOf(keys_->cert);
}

TestCA::~TestCA() {
  X509_free(keys_->cert);
  EVP_PKEY_free(keys_->key);
  delete keys_;
}

TestKeyPair TestCA::issue(const std::string& host) const {
  LeafOptions options;
  options.subjectAltName = "DNS:" + host;
  return issue(options);
}

TestKeyPair TestCA::issue(const LeafOptions& options) const {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) throw std::runtime_error("openssl key");
  std::string commonName = options.subjectAltName.substr(0, options.subjectAltName.find(','));
  commonName = commonName.substr(commonName.find(':') + 1);
  X509* cert = newCertificate(key, commonName, options.serial);
  using std::chrono::system_clock;
  // Each bound replaces the default from newCertificate separately, so a test can set just one of
  // them.
  if (options.notBefore) {
    ASN1_TIME_set(X509_getm_notBefore(cert), system_clock::to_time_t(*options.notBefore));
  }
  if (options.notAfter) {
    ASN1_TIME_set(X509_getm_notAfter(cert), system_clock::to_time_t(*options.notAfter));
  }
  X509_set_issuer_name(cert, X509_get_subject_name(keys_->cert));
  addExtension(cert, keys_->cert, NID_basic_constraints, "critical,CA:FALSE");
  addExtension(cert, keys_->cert, NID_subject_alt_name, options.subjectAltName);
  addExtension(cert, keys_->cert, NID_ext_key_usage, "serverAuth");
  addExtension(cert, keys_->cert, NID_authority_key_identifier, "keyid:always");
  X509_sign(cert, keys_->key, EVP_sha256());
  TestKeyPair pair{pemOf(cert), pemOf(key)};
  X509_free(cert);
  EVP_PKEY_free(key);
  return pair;
}

}  // namespace kestrova::test
