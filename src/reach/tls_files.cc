#include "reach/tls_files.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>

namespace kestrova {
namespace {

// OpenSSL's default asks on the terminal, which would hang a program that
// has nobody there; a key that needs a password is a key we cannot use.
int refusePassword(char*, int, int, void*) { return -1; }

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};

std::unique_ptr<BIO, BioFree> memoryBio(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
  return std::unique_ptr<BIO, BioFree>(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// The first error OpenSSL queued (the cause; later ones say where it was
// noticed), or `fallback` when it queued none. Empties the queue.
TlsFilesCheck failure(TlsFilesCheck::Problem problem, unsigned long fallback) {
  TlsFilesCheck check;
  check.problem = problem;
  check.error = ERR_get_error();
  ERR_clear_error();
  if (check.error == 0) check.error = fallback;
  const char* reason = ERR_reason_error_string(check.error);
  if (reason) {
    check.reason = reason;
  } else {
    char text[256];
    ERR_error_string_n(check.error, text, sizeof text);
    check.reason = text;
  }
  return check;
}

bool onlyEndOfInput() {
  unsigned long last = ERR_peek_last_error();
  return ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE;
}

}  // namespace

std::optional<std::string> readTlsFile(const std::string& path) {
  // Non-blocking: a FIFO in its place would hold the open until a writer came.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_size > static_cast<off_t>(kTlsFileLimit)) {
    close(fd);
    return std::nullopt;
  }
  // The size is checked again while reading: the file may grow meanwhile.
  std::string content;
  char buffer[16384];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 || content.size() + static_cast<std::size_t>(got) > kTlsFileLimit) {
      close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  return content;
}

TlsFilesCheck loadTlsFiles(SSL_CTX* context, std::string_view chainPem, std::string_view keyPem) {
  using Problem = TlsFilesCheck::Problem;
  const unsigned long unreadable = ERR_PACK(ERR_LIB_PEM, 0, PEM_R_NO_START_LINE);
  ERR_clear_error();
  SSL_CTX_set_default_passwd_cb(context, refusePassword);

  // The leaf, then any intermediates; the end of the text shows as "no
  // start line", which is no error.
  auto chain = memoryBio(chainPem);
  if (!chain) return failure(Problem::Chain, unreadable);
  std::unique_ptr<X509, X509Free> leaf(
      PEM_read_bio_X509_AUX(chain.get(), nullptr, refusePassword, nullptr));
  if (!leaf || SSL_CTX_use_certificate(context, leaf.get()) != 1) {
    return failure(Problem::Chain, unreadable);
  }
  SSL_CTX_clear_chain_certs(context);
  while (X509* extra = PEM_read_bio_X509(chain.get(), nullptr, refusePassword, nullptr)) {
    if (SSL_CTX_add0_chain_cert(context, extra) != 1) {
      X509_free(extra);
      return failure(Problem::Chain, unreadable);
    }
  }
  if (!onlyEndOfInput()) return failure(Problem::Chain, unreadable);
  ERR_clear_error();

  auto keyText = memoryBio(keyPem);
  if (!keyText) return failure(Problem::Key, unreadable);
  std::unique_ptr<EVP_PKEY, KeyFree> key(
      PEM_read_bio_PrivateKey(keyText.get(), nullptr, refusePassword, nullptr));
  if (!key) return failure(Problem::Key, unreadable);
  const unsigned long mismatch = ERR_PACK(ERR_LIB_X509, 0, X509_R_KEY_VALUES_MISMATCH);
  if (SSL_CTX_use_PrivateKey(context, key.get()) != 1 || SSL_CTX_check_private_key(context) != 1) {
    return failure(Problem::Mismatch, mismatch);
  }
  ERR_clear_error();
  return TlsFilesCheck{};
}

TlsFilesCheck checkTlsFiles(std::string_view chainPem, std::string_view keyPem) {
  std::unique_ptr<SSL_CTX, ContextFree> context(SSL_CTX_new(TLS_server_method()));
  if (!context)
    return failure(TlsFilesCheck::Problem::Chain, ERR_PACK(ERR_LIB_SSL, 0, ERR_R_MALLOC_FAILURE));
  return loadTlsFiles(context.get(), chainPem, keyPem);
}

}  // namespace kestrova
