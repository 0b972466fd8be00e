/*
 * Exercises HomeCertificate with real certificates from a throwaway CA, all judged at the fixed
 * moment kNow. The tests that load from disk write home.json, the certificate and the key into a
 * temporary folder, call load and compare its reason, its identity and the state of the files
 * afterwards. The expiry test passes the PEM texts straight to check and needs no folder. Tests
 * share nothing but kNow and the helpers below, so they can run in any order.
 */
#include "reach/home_certificate.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_folder.h"
#include "tests/support/test_ca.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;

// The checks run at a fixed moment, so dates and their texts are exact.
const WallTime kNow = system_clock::from_time_t(1930910400);  // 2031-03-10 12:00 UTC

// Cuts an existing file to nothing first. The stream closes on return, so a load or stamp that
// follows sees the whole content.
void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The mask drops the file type bits that st_mode also carries, so the result compares directly
// with 0700 or 0600.
unsigned modeOf(const std::string& path) {
  // Zeroed, so a failed stat yields mode 0, which matches none of the expected modes.
  struct stat status {};
  ::stat(path.c_str(), &status);
  return status.st_mode & 07777;
}

// The same key in PEM encrypted with a password, as `openssl genpkey -aes256`
// writes it.
std::string encrypted(const std::string& keyPem) {
  // The BIO reads the string's own memory without copying it, so keyPem has to outlive it.
  BIO* in = BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
  BIO* out = BIO_new(BIO_s_mem());
  static unsigned char password[] = "secret";
  // The 6 is the length of "secret" without its terminator. With the password given here, OpenSSL
  // needs no callback and does not prompt on a terminal.
  PEM_write_bio_PrivateKey(out, key, EVP_aes_256_cbc(), password, 6, nullptr, nullptr);
  char* data = nullptr;
  // Only points data into the BIO's buffer, so the text is copied out before BIO_free releases it.
  long n = BIO_get_mem_data(out, &data);
  std::string text(data, static_cast<std::size_t>(n));
  BIO_free(out);
  BIO_free(in);
  EVP_PKEY_free(key);
  return text;
}

// OpenSSL's own text for one of its errors, as the program passes it on.
std::string libraryText(int library, int reason) {
  // Without the loaded strings OpenSSL prints bare numbers in place of the reason's words.
  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  char text[256];
  // Builds the expected text at run time rather than spelling it out, so the cases hold whatever
  // wording the linked OpenSSL has. The call cuts the text to the buffer and terminates it.
  ERR_error_string_n(ERR_PACK(library, 0, reason), text, sizeof text);
  return text;
}

test::LeafOptions leaf(const std::string& names, long serial = 2) {
  test::LeafOptions options;
  options.subjectAltName = names;
  options.serial = serial;
  options.notBefore = kNow - 24h;
  options.notAfter = kNow + 90 * 24h;
  return options;
}

// Every check through the files the user places, each case in a folder of
// its own: what is accepted, and the exact reason for what is not.
TEST(HomeCertificate, ChecksTheUsersFilesWithTheirExactReasons) {
  test::TestCA ca;
  const test::TestKeyPair desk = ca.issue(leaf("DNS:desk.home.test"));
  const test::TestKeyPair other = ca.issue(leaf("DNS:other.home.test"));
  const test::TestKeyPair address = ca.issue(leaf("DNS:desk.home.test,IP:192.168.1.20"));
  const test::TestKeyPair address6 = ca.issue(leaf("IP:fd00::20"));
  const test::TestKeyPair wildcard = ca.issue(leaf("DNS:*.home.test"));
  test::LeafOptions old = leaf("DNS:desk.home.test");
  old.notBefore = kNow - 400 * 24h;
  // One second past its end at kNow, the closest a whole-second date can come to the limit.
  old.notAfter = kNow - 1s;
  const test::TestKeyPair expired = ca.issue(old);
  test::LeafOptions early = leaf("DNS:desk.home.test");
  early.notBefore = kNow + 1h;
  const test::TestKeyPair notYet = ca.issue(early);
  const std::string json = R"({"host":"desk.home.test"})";
  // 2 << 20 is 2,097,152 bytes. The PEM cases append it after a good block, so the start of the
  // file alone would still make a usable pair.
  const std::string big(2 << 20, 'A');

  // One set of three files and what load should make of it; `what` only labels a failure.
  struct Case {
    const char* what;
    std::string json;
    std::string certificate;
    std::string key;
    std::string reason;  // empty: accepted
    // The redirect setting expected after loading, compared for accepted cases only. The default
    // matches a home.json without the key, which the first case shows to mean true.
    bool redirect = true;
  };
  // Each refused row spoils one thing in an otherwise good set, so the reason can be pinned to it.
  // The leaf has to come first in the file: with the CA in front, the key is compared with the
  // CA's certificate and does not match. A wildcard stands for one label, so *.home.test covers
  // desk.home.test but not a.desk.home.test. An oversized key is reported with the certificate's
  // message, and the two unusable keys with OpenSSL's own text.
  const Case cases[] = {
      {"a good DNS name", json, desk.certificatePem, desk.privateKeyPem, ""},
      {"leaf then its CA, redirect off", R"({"host":"desk.home.test","redirect":false})",
       desk.certificatePem + ca.certificatePem(), desk.privateKeyPem, "", false},
      {"an IP address in the leaf", R"({"host":"192.168.1.20"})", address.certificatePem,
       address.privateKeyPem, ""},
      {"an IPv6 address in the leaf", R"({"host":"fd00::20"})", address6.certificatePem,
       address6.privateKeyPem, ""},
      {"a wildcard that covers the host", json, wildcard.certificatePem, wildcard.privateKeyPem,
       ""},
      {"a wildcard covers one label only", R"({"host":"a.desk.home.test"})",
       wildcard.certificatePem, wildcard.privateKeyPem,
       "the certificate does not name a.desk.home.test"},
      {"expired", json, expired.certificatePem, expired.privateKeyPem,
       "the certificate has expired"},
      {"not yet valid", json, notYet.certificatePem, notYet.privateKeyPem,
       "the certificate is not valid yet"},
      {"another name", json, other.certificatePem, other.privateKeyPem,
       "the certificate does not name desk.home.test"},
      {"an address the leaf does not hold", R"({"host":"192.168.1.21"})", address.certificatePem,
       address.privateKeyPem, "the certificate does not name 192.168.1.21"},
      {"the key of another certificate", json, desk.certificatePem, other.privateKeyPem,
       "the key does not match the certificate"},
      {"the CA first, not the leaf", json, ca.certificatePem() + desk.certificatePem,
       desk.privateKeyPem, "the key does not match the certificate"},
      {"an encrypted key", json, desk.certificatePem, encrypted(desk.privateKeyPem),
       libraryText(ERR_LIB_PEM, PEM_R_BAD_PASSWORD_READ)},
      {"a garbage key", json, desk.certificatePem, "not a key",
       libraryText(ERR_LIB_OSSL_DECODER, ERR_R_UNSUPPORTED)},
      {"a garbage certificate", json, "not a certificate", desk.privateKeyPem,
       "the certificate could not be read"},
      {"a broken second block", json,
       desk.certificatePem + "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n",
       desk.privateKeyPem, "the certificate could not be read"},
      {"an empty certificate", json, "", desk.privateKeyPem, "the certificate could not be read"},
      {"a 2 MiB certificate", json, desk.certificatePem + big, desk.privateKeyPem,
       "the certificate could not be read"},
      {"a 2 MiB key", json, desk.certificatePem, desk.privateKeyPem + big,
       "the certificate could not be read"},
      {"home.json not JSON", "{host: desk}", desk.certificatePem, desk.privateKeyPem,
       "home.json is not valid"},
      {"home.json an array", R"(["desk.home.test"])", desk.certificatePem, desk.privateKeyPem,
       "home.json is not valid"},
      {"host missing", R"({"redirect":true})", desk.certificatePem, desk.privateKeyPem,
       "home.json is not valid"},
      {"host with a slash", R"({"host":"desk.home.test/x"})", desk.certificatePem,
       desk.privateKeyPem, "home.json is not valid"},
      {"host with a space", R"({"host":"desk home.test"})", desk.certificatePem, desk.privateKeyPem,
       "home.json is not valid"},
      {"host starting with a hyphen", R"({"host":"-desk.home.test"})", desk.certificatePem,
       desk.privateKeyPem, "home.json is not valid"},
      {"host a mistyped address", R"({"host":"192.168.1.300"})", desk.certificatePem,
       desk.privateKeyPem, "home.json is not valid"},
      {"redirect not a boolean", R"({"host":"desk.home.test","redirect":"yes"})",
       desk.certificatePem, desk.privateKeyPem, "home.json is not valid"},
      {"a 2 MiB home.json", R"({"host":"desk.home.test","pad":")" + big + "\"}",
       desk.certificatePem, desk.privateKeyPem, "home.json is not valid"},
  };
  for (const Case& c : cases) {
    // A new folder for each case, so no file or permission carries over from the one before.
    test::TempFolder folder;
    writeFile(HomeCertificate::settingsPath(folder.path()), c.json);
    writeFile(HomeCertificate::certificatePath(folder.path()), c.certificate);
    writeFile(HomeCertificate::keyPath(folder.path()), c.key);
    HomeCheck got = HomeCertificate::load(folder.path(), kNow);
    EXPECT_EQ(got.reason, c.reason) << c.what;
    // An identity comes back exactly when the reason is empty; callers may test either.
    EXPECT_EQ(got.identity.has_value(), c.reason.empty()) << c.what;
    // A refused case has no identity to look into.
    if (!got.identity) continue;
    EXPECT_EQ(got.identity->settings.redirect, c.redirect) << c.what;
    // The chain is the file's text unchanged, including a CA certificate that follows the leaf.
    EXPECT_EQ(got.identity->identity->certificateChainPem, c.certificate) << c.what;
    EXPECT_EQ(got.identity->identity->privateKeyPem, c.key) << c.what;
  }
}

// home.json alone makes the folder count as configured. Loading then still fails, because the
// certificate and key are absent, and that reason is the one carried into the log line.
TEST(HomeCertificate, MissingFilesAndTheFailureLine) {
  test::TempFolder folder;
  EXPECT_FALSE(HomeCertificate::configured(folder.path()));
  writeFile(HomeCertificate::settingsPath(folder.path()), R"({"host":"desk.home.test"})");
  EXPECT_TRUE(HomeCertificate::configured(folder.path()));
  HomeCheck got = HomeCertificate::load(folder.path(), kNow);
  EXPECT_FALSE(got.identity);
  EXPECT_EQ(HomeCertificate::failureLine(got.reason),
            "Kestrova could not use the home certificate: the certificate could not be read");
  EXPECT_EQ(HomeCertificate::folderIn("/home/u/.local/share/Velmorin"),
            "/home/u/.local/share/Velmorin/tls");
}

// The files are the user's: read, never written; only the key and the
// folder are closed to other users.
TEST(HomeCertificate, ClosesTheKeyAndTheFolderAndLeavesTheFilesAsTheyWere) {
  // Starts with modes looser than load leaves them, 0755 on the folder and 0644 on the key, so
  // that the tightening shows.
  test::TestCA ca;
  const test::TestKeyPair desk = ca.issue(leaf("DNS:desk.home.test"));
  test::TempFolder support;
  const std::string folder = HomeCertificate::folderIn(support.path());
  std::filesystem::create_directory(folder);
  ::chmod(folder.c_str(), 0755);
  writeFile(HomeCertificate::settingsPath(folder), R"({"host":"desk.home.test"})");
  writeFile(HomeCertificate::certificatePath(folder), desk.certificatePem);
  writeFile(HomeCertificate::keyPath(folder), desk.privateKeyPem);
  ::chmod(HomeCertificate::keyPath(folder).c_str(), 0644);
  ::chmod(HomeCertificate::certificatePath(folder).c_str(), 0644);
  // Taken after the chmod calls above. load then changes the key from 0644 to 0600, and the stamps
  // must still be equal: a mode change alone does not count as a changed file.
  const HomeFileStamp before = HomeCertificate::stamp(folder);

  HomeCheck got = HomeCertificate::load(folder, kNow);
  ASSERT_TRUE(got.identity) << got.reason;
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(HomeCertificate::keyPath(folder)), 0600u);
  // The certificate is public and keeps the mode the user gave it.
  EXPECT_EQ(modeOf(HomeCertificate::certificatePath(folder)), 0644u);
  EXPECT_EQ(HomeCertificate::stamp(folder), before);
  // The identity carries the stamp of the files it was read from, which lets later checks compare
  // against it.
  EXPECT_EQ(got.identity->stamp, before);
  EXPECT_EQ(readFile(HomeCertificate::keyPath(folder)), desk.privateKeyPem);
  std::size_t files = 0;
  // exists() adds 1 for each entry, so a leftover temporary or backup file would raise the sum
  // above three.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files += entry.exists();
  EXPECT_EQ(files, 3u);  // nothing written beside them
}

// Goes through check with texts alone, and so covers the notice without any files.
TEST(HomeCertificate, ExpiryNoticeWithinFourteenDays) {
  test::TestCA ca;
  struct Case {
    WallTime notAfter;
    std::optional<std::string> line;
  };
  // The limit is inclusive: exactly 14 days left gives the notice, one second more gives none.
  // With 60 s left the line still names the day of kNow, since it prints the end date and not the
  // time remaining.
  const Case cases[] = {
      {kNow + 10 * 24h, "Kestrova home certificate expires on 2031-03-20"},
      {kNow + 14 * 24h, "Kestrova home certificate expires on 2031-03-24"},
      {kNow + 14 * 24h + 1s, std::nullopt},
      {kNow + 60s, "Kestrova home certificate expires on 2031-03-10"},
  };
  for (const Case& c : cases) {
    test::LeafOptions options = leaf("DNS:desk.home.test");
    options.notAfter = c.notAfter;
    test::TestKeyPair pair = ca.issue(options);
    // The first argument is the settings that home.json would have given: the host, then redirect.
    HomeCheck got = HomeCertificate::check({"desk.home.test", true}, pair.certificatePem,
                                           pair.privateKeyPem, kNow);
    ASSERT_TRUE(got.identity) << got.reason;
    // Certificates hold whole seconds, so the expected time goes through time_t to lose any
    // fraction as well.
    EXPECT_EQ(got.identity->notAfter,
              system_clock::from_time_t(system_clock::to_time_t(c.notAfter)));
    EXPECT_EQ(HomeCertificate::expiryLine(*got.identity, kNow), c.line);
  }
}

}  // namespace
}  // namespace kestrova
