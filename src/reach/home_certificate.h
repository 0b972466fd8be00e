#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "server/transport.h"

namespace kestrova {

// What home.json says: the name phones use for this computer at home, and
// whether plain pages on the home address are sent to the secure link.
struct HomeSettings {
  std::string host;
  bool redirect = true;
};

// When the certificate and key files were last replaced, as their status
// tells it; a renewal shows as a change of either.
struct HomeFileStamp {
  struct File {
    bool present = false;
    long long seconds = 0;
    long nanoseconds = 0;
    unsigned long long inode = 0;
    long long size = 0;
    bool operator==(const File&) const = default;
  };
  File certificate;
  File key;
  bool operator==(const HomeFileStamp&) const = default;
};

// A home certificate that passed every check.
struct HomeIdentity {
  HomeSettings settings;
  std::shared_ptr<const TlsIdentity> identity;
  WallTime notAfter;    // the leaf's end of validity
  HomeFileStamp stamp;  // of the files it was read from
};

// The outcome of reading and checking: an identity, or the reason why not
// (one line for people, never a secret).
struct HomeCheck {
  std::optional<HomeIdentity> identity;
  std::string reason;
};

// The user's own certificate for HTTPS on the home network, in three files
// of `<support folder>/tls/` that the user places: home.json, home-cert.pem
// (the leaf first, then intermediates) and home-key.pem (unencrypted). The
// program never writes them; it only makes the key 0600 and the folder 0700.
// Blocking file reads; call off the main sequence if the folder may be slow.
class HomeCertificate {
 public:
  static constexpr std::size_t kMaxFileBytes = 1 << 20;
  static constexpr std::chrono::hours kWarnWithin{14 * 24};

  static std::string folderIn(const std::string& supportFolder);  // <support>/tls
  static std::string settingsPath(const std::string& folder);     // home.json
  static std::string certificatePath(const std::string& folder);  // home-cert.pem
  static std::string keyPath(const std::string& folder);          // home-key.pem

  // Whether the user asked for HTTPS at home: home.json exists in `folder`.
  static bool configured(const std::string& folder);

  // Reads home.json, then the pair, and checks them at `now`.
  static HomeCheck load(const std::string& folder, WallTime now);
  // Reads and checks the pair alone, for the settings in force (a renewal).
  static HomeCheck loadPair(const std::string& folder, const HomeSettings& settings, WallTime now);
  static HomeFileStamp stamp(const std::string& folder);

  // home.json's text: an object whose "host" is a DNS name or an IP address
  // and whose "redirect", when present, is a boolean.
  static std::optional<HomeSettings> parseSettings(std::string_view json);
  // The checks on the texts: the chain parses, the key matches the leaf,
  // `now` lies within the leaf's validity and the leaf names the host.
  static HomeCheck check(const HomeSettings& settings, std::string certificatePem,
                         std::string keyPem, WallTime now);

  // "Kestrova could not use the home certificate: " + reason.
  static std::string failureLine(const std::string& reason);
  // "Kestrova home certificate expires on YYYY-MM-DD" when the leaf ends
  // within kWarnWithin of `now`.
  static std::optional<std::string> expiryLine(const HomeIdentity& identity, WallTime now);
};

}  // namespace kestrova
