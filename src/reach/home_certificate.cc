#include "reach/home_certificate.h"

#include <arpa/inet.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <boost/json/parse.hpp>
#include <ctime>

#include "base/json_members.h"
#include "reach/dns_name.h"
#include "reach/tls_files.h"

namespace kestrova {
namespace {

static_assert(HomeCertificate::kMaxFileBytes == kTlsFileLimit);

constexpr const char* kUnreadable = "the certificate could not be read";

// A DNS name whose last label is not all digits, so that a mistyped address
// does not pass as a name.
bool hostName(std::string_view name) {
  if (!validDnsName(name)) return false;
  std::string_view last = name.substr(name.rfind('.') + 1);
  return last.find_first_not_of("0123456789") != std::string_view::npos;
}

bool ipAddress(const std::string& text) {
  unsigned char bytes[16];
  return inet_pton(AF_INET, text.c_str(), bytes) == 1 ||
         inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

// OpenSSL's description of the latest error it queued; the latest names the
// cause ("bad password read"), the earlier ones the layers it went through.
std::string tlsLibraryMessage() {
  unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return "the TLS library refused the certificate";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// A password callback that refuses: an encrypted key is not loadable, and
// OpenSSL's default callback would ask for the password on the terminal.
int refusePassword(char*, int, int, void*) { return -1; }

struct Bio {
  explicit Bio(const std::string& text)
      : bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size()))) {}
  ~Bio() { BIO_free(bio); }
  BIO* bio;
};

// Every certificate of a PEM chain, the leaf first; empty when any block
// does not parse.
struct Chain {
  ~Chain() {
    for (X509* c : certificates) X509_free(c);
  }
  std::vector<X509*> certificates;
};

bool readChain(const std::string& pem, Chain& chain) {
  ERR_clear_error();
  Bio in(pem);
  if (!in.bio) return false;
  for (;;) {
    X509* certificate = PEM_read_bio_X509(in.bio, nullptr, refusePassword, nullptr);
    if (!certificate) break;
    chain.certificates.push_back(certificate);
  }
  // The end of the text shows as "no start line"; anything else is a block
  // that did not parse.
  unsigned long last = ERR_peek_last_error();
  bool clean = ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE;
  ERR_clear_error();
  return clean && !chain.certificates.empty();
}

std::optional<WallTime> wallTimeOf(const ASN1_TIME* time) {
  std::tm broken{};
  if (!time || ASN1_TIME_to_tm(time, &broken) != 1) return std::nullopt;
  return std::chrono::system_clock::from_time_t(timegm(&broken));
}

HomeFileStamp::File stampOf(const std::string& path) {
  HomeFileStamp::File file;
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return file;
  file.present = true;
  file.seconds = status.st_mtim.tv_sec;
  file.nanoseconds = status.st_mtim.tv_nsec;
  file.inode = status.st_ino;
  file.size = status.st_size;
  return file;
}

HomeCheck failed(std::string reason) { return HomeCheck{std::nullopt, std::move(reason)}; }

}  // namespace

std::string HomeCertificate::folderIn(const std::string& supportFolder) {
  return supportFolder + "/tls";
}
std::string HomeCertificate::settingsPath(const std::string& folder) {
  return folder + "/home.json";
}
std::string HomeCertificate::certificatePath(const std::string& folder) {
  return folder + "/home-cert.pem";
}
std::string HomeCertificate::keyPath(const std::string& folder) { return folder + "/home-key.pem"; }

bool HomeCertificate::configured(const std::string& folder) {
  struct stat status {};
  return ::stat(settingsPath(folder).c_str(), &status) == 0;
}

std::optional<HomeSettings> HomeCertificate::parseSettings(std::string_view json) {
  boost::system::error_code ec;
  boost::json::value value = boost::json::parse(json, ec);
  if (ec || !value.is_object()) return std::nullopt;
  const auto& object = value.get_object();
  auto host = member::string(object, "host");
  if (!host || !(hostName(*host) || ipAddress(*host))) return std::nullopt;
  HomeSettings settings{*host, true};
  if (object.contains("redirect")) {
    auto redirect = member::boolean(object, "redirect");
    if (!redirect) return std::nullopt;
    settings.redirect = *redirect;
  }
  return settings;
}

HomeCheck HomeCertificate::check(const HomeSettings& settings, std::string certificatePem,
                                 std::string keyPem, WallTime now) {
  Chain chain;
  if (!readChain(certificatePem, chain)) return failed(kUnreadable);
  X509* leaf = chain.certificates.front();

  ERR_clear_error();
  EVP_PKEY* key = nullptr;
  {
    Bio in(keyPem);
    if (in.bio) key = PEM_read_bio_PrivateKey(in.bio, nullptr, refusePassword, nullptr);
  }
  if (!key) return failed(tlsLibraryMessage());
  bool matches = X509_check_private_key(leaf, key) == 1;
  EVP_PKEY_free(key);
  ERR_clear_error();
  if (!matches) return failed("the key does not match the certificate");

  auto notBefore = wallTimeOf(X509_get0_notBefore(leaf));
  auto notAfter = wallTimeOf(X509_get0_notAfter(leaf));
  if (!notBefore || !notAfter) return failed(kUnreadable);
  if (now > *notAfter) return failed("the certificate has expired");
  if (now < *notBefore) return failed("the certificate is not valid yet");

  // Phones look at the subjectAltName only, never at the common name.
  const unsigned int flags =
      X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS;
  const bool named =
      ipAddress(settings.host)
          ? X509_check_ip_asc(leaf, settings.host.c_str(), flags) == 1
          : X509_check_host(leaf, settings.host.data(), settings.host.size(), flags, nullptr) == 1;
  ERR_clear_error();
  if (!named) return failed("the certificate does not name " + settings.host);

  HomeIdentity identity;
  identity.settings = settings;
  identity.identity = std::make_shared<const TlsIdentity>(
      TlsIdentity{std::move(certificatePem), std::move(keyPem)});
  identity.notAfter = *notAfter;
  return HomeCheck{std::move(identity), ""};
}

HomeFileStamp HomeCertificate::stamp(const std::string& folder) {
  return HomeFileStamp{stampOf(certificatePath(folder)), stampOf(keyPath(folder))};
}

HomeCheck HomeCertificate::loadPair(const std::string& folder, const HomeSettings& settings,
                                    WallTime now) {
  // The key is a secret whoever placed it; errors (a file of another user)
  // leave it as it is.
  ::chmod(folder.c_str(), 0700);
  ::chmod(keyPath(folder).c_str(), 0600);
  // Stamped before reading: a replacement during the read shows as a change
  // at the next check rather than going unseen.
  HomeFileStamp before = stamp(folder);
  auto certificate = readTlsFile(certificatePath(folder));
  auto key = readTlsFile(keyPath(folder));
  if (!certificate || !key) return failed(kUnreadable);
  HomeCheck result = check(settings, std::move(*certificate), std::move(*key), now);
  if (result.identity) result.identity->stamp = before;
  return result;
}

HomeCheck HomeCertificate::load(const std::string& folder, WallTime now) {
  auto json = readTlsFile(settingsPath(folder));
  auto settings = json ? parseSettings(*json) : std::nullopt;
  if (!settings) return failed("home.json is not valid");
  return loadPair(folder, *settings, now);
}

std::string HomeCertificate::failureLine(const std::string& reason) {
  return "Kestrova could not use the home certificate: " + reason;
}

std::optional<std::string> HomeCertificate::expiryLine(const HomeIdentity& identity, WallTime now) {
  if (identity.notAfter - now > kWarnWithin) return std::nullopt;
  std::time_t end = std::chrono::system_clock::to_time_t(identity.notAfter);
  std::tm broken{};
  gmtime_r(&end, &broken);
  char date[16];
  std::strftime(date, sizeof date, "%Y-%m-%d", &broken);
  return std::string("Kestrova home certificate expires on ") + date;
}

}  // namespace kestrova
