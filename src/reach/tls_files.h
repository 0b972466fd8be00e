#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

// The most a certificate chain or key file may hold; real ones are a few
// KiB.
inline constexpr std::size_t kTlsFileLimit = 1024 * 1024;

// Reads a PEM file of at most kTlsFileLimit bytes: none when it is missing,
// not a regular file, larger, or cannot be read. Blocking; any thread.
std::optional<std::string> readTlsFile(const std::string& path);

// Why a certificate chain and key did not load.
struct TlsFilesCheck {
  enum class Problem {
    None,
    Chain,     // no certificate, or one that does not parse
    Key,       // no key, one that does not parse, or an encrypted one
    Mismatch,  // the key is not the leaf's
  };
  Problem problem = Problem::None;
  // OpenSSL's error code (ERR_get_error) and its text; 0 and "" with None.
  unsigned long error = 0;
  std::string reason;

  bool ok() const { return problem == Problem::None; }
};

// Loads a PEM chain (leaf first, then intermediates) and a PEM private key
// into `context`, as a TLS listener does, and checks that the key is the
// leaf's. A key is read with a password callback that refuses, so an
// encrypted key fails instead of prompting on the terminal. Leaves this
// thread's OpenSSL error queue empty. Any thread.
TlsFilesCheck loadTlsFiles(SSL_CTX* context, std::string_view chainPem, std::string_view keyPem);

// The same into a fresh TLS server context, for a check only.
TlsFilesCheck checkTlsFiles(std::string_view chainPem, std::string_view keyPem);

}  // namespace kestrova
