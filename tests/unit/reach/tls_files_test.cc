#include "reach/tls_files.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/temp_folder.h"
#include "tests/support/test_ca.h"
#include "tests/support/test_keys.h"

namespace kestrova {
namespace {

using Problem = TlsFilesCheck::Problem;

TEST(TlsFiles, ChainsAndKeys) {
  test::TestCA ca;
  test::TestKeyPair leaf = ca.issue("kestrova.tail0000.ts.net");
  test::TestKeyPair other = ca.issue("kestrova.tail0000.ts.net");
  const std::string garbage =
      "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n"
      "-----END CERTIFICATE-----\n";
  const unsigned long mismatch = ERR_PACK(ERR_LIB_X509, 0, X509_R_KEY_VALUES_MISMATCH);
  struct Case {
    const char* what;
    std::string chain;
    std::string key;
    Problem problem;
    unsigned long error = 0;  // 0: any code but 0 when there is a problem
  };
  const Case cases[] = {
      {"a leaf and its key", leaf.certificatePem, leaf.privateKeyPem, Problem::None},
      {"a leaf with an intermediate after it", leaf.certificatePem + ca.certificatePem(),
       leaf.privateKeyPem, Problem::None},
      {"text around the PEM blocks", "leaf:\n" + leaf.certificatePem + "\n",
       "key:\n" + leaf.privateKeyPem, Problem::None},
      {"an empty chain", "", leaf.privateKeyPem, Problem::Chain},
      {"a chain that is not PEM", "hello", leaf.privateKeyPem, Problem::Chain},
      {"a key where the chain belongs", leaf.privateKeyPem, leaf.privateKeyPem, Problem::Chain},
      {"a broken certificate", garbage, leaf.privateKeyPem, Problem::Chain},
      {"a broken intermediate", leaf.certificatePem + garbage, leaf.privateKeyPem, Problem::Chain},
      {"a cut-off leaf", leaf.certificatePem.substr(0, leaf.certificatePem.size() / 2),
       leaf.privateKeyPem, Problem::Chain},
      {"an empty key", leaf.certificatePem, "", Problem::Key},
      {"a key that is not PEM", leaf.certificatePem, "hello", Problem::Key},
      {"a certificate where the key belongs", leaf.certificatePem, leaf.certificatePem,
       Problem::Key},
      {"an encrypted key", leaf.certificatePem, test::encryptedKeyPem(leaf.privateKeyPem),
       Problem::Key},
      {"an encrypted key in the older form", leaf.certificatePem,
       test::encryptedKeyPem(leaf.privateKeyPem, true), Problem::Key},
      {"the key of another certificate", leaf.certificatePem, other.privateKeyPem,
       Problem::Mismatch, mismatch},
      {"another key, with an intermediate in the chain", leaf.certificatePem + ca.certificatePem(),
       other.privateKeyPem, Problem::Mismatch, mismatch},
      {"a key of another type", leaf.certificatePem, test::rsaKeyPem(), Problem::Mismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::PasswordPromptWatch prompt;
    TlsFilesCheck check = checkTlsFiles(c.chain, c.key);
    EXPECT_EQ(check.problem, c.problem);
    EXPECT_FALSE(prompt.asked());
    EXPECT_EQ(ERR_peek_error(), 0u) << "the error queue is left empty";
    if (c.problem == Problem::None) {
      EXPECT_TRUE(check.ok());
      EXPECT_EQ(check.error, 0u);
      EXPECT_EQ(check.reason, "");
    } else {
      EXPECT_FALSE(check.ok());
      EXPECT_NE(check.error, 0u);
      EXPECT_FALSE(check.reason.empty());
      if (c.error) {
        EXPECT_EQ(check.error, c.error) << check.reason;
      }
    }
  }
}

TEST(TlsFiles, LoadsTheWholeChainIntoTheContext) {
  test::TestCA ca;
  test::TestKeyPair leaf = ca.issue("desk.home.test");
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  ASSERT_TRUE(
      loadTlsFiles(context, leaf.certificatePem + ca.certificatePem(), leaf.privateKeyPem).ok());
  X509* served = SSL_CTX_get0_certificate(context);
  ASSERT_NE(served, nullptr);
  EXPECT_EQ(X509_check_host(served, "desk.home.test", 0, 0, nullptr), 1);
  STACK_OF(X509)* chain = nullptr;
  ASSERT_EQ(SSL_CTX_get0_chain_certs(context, &chain), 1);
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(sk_X509_num(chain), 1);
  SSL_CTX_free(context);
}

TEST(TlsFiles, ReadsFilesUpToOneMebibyte) {
  test::TempFolder temp;
  const std::string exact = temp.path() + "/exact.pem";
  const std::string over = temp.path() + "/over.pem";
  const std::string large = temp.path() + "/large.pem";
  std::ofstream(exact) << std::string(kTlsFileLimit, 'a');
  std::ofstream(over) << std::string(kTlsFileLimit + 1, 'a');
  std::ofstream(large) << std::string(2 * kTlsFileLimit, 'a');
  std::ofstream(temp.path() + "/small.pem") << "pem";
  std::filesystem::create_directory(temp.path() + "/folder.pem");

  EXPECT_EQ(readTlsFile(temp.path() + "/small.pem"), "pem");
  EXPECT_EQ(readTlsFile(exact).value_or("").size(), kTlsFileLimit);
  EXPECT_EQ(readTlsFile(over), std::nullopt);
  EXPECT_EQ(readTlsFile(large), std::nullopt);
  EXPECT_EQ(readTlsFile(temp.path() + "/missing.pem"), std::nullopt);
  EXPECT_EQ(readTlsFile(temp.path() + "/folder.pem"), std::nullopt);
  // A device never ends; it is not a file.
  EXPECT_EQ(readTlsFile("/dev/zero"), std::nullopt);
}

}  // namespace
}  // namespace kestrova
