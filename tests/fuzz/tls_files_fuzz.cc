// Certificate chain and key bytes, split at the first NUL: an identity or a
// reason, never a prompt on the terminal, never an error left queued.
#include <openssl/err.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "reach/tls_files.h"
#include "tests/support/test_keys.h"

using namespace kestrova;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static test::PasswordPromptWatch watch;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto split = input.find('\0');
  std::string_view chain = input.substr(0, split);
  std::string_view key = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  TlsFilesCheck check = checkTlsFiles(chain, key);
  if (watch.asked()) std::abort();
  if (ERR_peek_error() != 0) std::abort();
  if (check.ok() != (check.problem == TlsFilesCheck::Problem::None)) std::abort();
  if (!check.ok() && check.problem != TlsFilesCheck::Problem::Mismatch && check.reason.empty()) {
    // Every refusal says why, in words for the log.
    std::abort();
  }
  return 0;
}
