#pragma once

#include <openssl/evp.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/sequence.h"
#include "notify/apns_sender.h"
#include "notify/http_client.h"

namespace kestrova {

// Alerts to the iPhone app through Apple's push service, authorised with a
// provider token (an ES256 JSON web token) made from the operator's key.
//
// The key is optional: `signing/apns.json` in the support folder names it
// (`keyId`, `teamId`, `keyFile`, `topic`) and `signing/<keyFile>` holds it as
// a PEM P-256 private key. Both are read on first use; when either is
// missing or invalid every send is skipped and nothing is logged.
//
// `send` and `bearer` may be called from any thread at once. A send asks
// the hosts in order, each request made from the previous answer's
// completion on `reply`, so no thread waits for an answer. The requests
// hold what they need themselves and may outlive the sender.
class APNs final : public ApnsSender {
 public:
  // Makes the signed token from a header and claims text; es256Token unless
  // a test makes signing fail.
  using Sign = std::function<std::optional<std::string>(EVP_PKEY* key, std::string_view header,
                                                        std::string_view claims)>;

  struct Settings {
    // Production first, then development.
    std::vector<std::string> hosts = buildHosts();
    // The computer's public link for the payload's `mac` member. Called on
    // each send, from the sending thread.
    std::function<std::string()> link;
    // Passed to every request; tests send connections to loopback with
    // `connectTo`. The sender adds its own HTTP/2 and body rules.
    HttpOptions http;
    Duration timeout = std::chrono::seconds(60);
    Sign sign;
  };

  // `clock` must outlive the sender.
  APNs(std::string supportFolder, std::shared_ptr<HttpClient> http, const Clock& clock,
       std::shared_ptr<Sequence> reply, Settings settings);
  ~APNs() override;
  APNs(const APNs&) = delete;
  APNs& operator=(const APNs&) = delete;

  // The hosts this build was configured with (KESTROVA_APNS_HOSTS).
  static std::vector<std::string> buildHosts();
  // Host names separated by ";", spaces around each dropped, empty ones left
  // out.
  static std::vector<std::string> parseHosts(std::string_view text);

  bool configured() override;
  void send(const std::string& token, const std::string& title, const std::string& body,
            const std::string& id) override;

  // The provider token: the cached one while it is younger than 40 minutes,
  // else a new one. None without a configuration or when signing fails (the
  // cache then stays as it was).
  std::optional<std::string> bearer();

 private:
  struct Config {
    std::string keyId;
    std::string teamId;
    std::string keyFile;
    std::string topic;
  };
  struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  };

  // Reads the configuration once; later calls see the first result.
  bool load();

  std::string supportFolder_;
  std::shared_ptr<HttpClient> http_;
  const Clock& clock_;
  std::shared_ptr<Sequence> reply_;
  Settings settings_;

  std::once_flag loadOnce_;
  // Set once under loadOnce_, read-only afterwards.
  std::optional<Config> config_;
  std::unique_ptr<EVP_PKEY, KeyFree> key_;

  // The provider token cache; none at first, which counts as long ago.
  std::mutex tokenMutex_;
  std::string jwt_;
  std::optional<MonoTime> jwtAt_;
};

}  // namespace kestrova
