#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/sequence.h"
#include "server/transport.h"

namespace kestrova {

// Brings up HTTPS on the Tailscale address: fetches the certificate on a
// background sequence (the tool may take 45 s), starts the secure listener
// on the main sequence, tries again every 5 minutes while there is no
// certificate, and once a week restarts the program while nobody watches, so
// that the new start fetches a fresh certificate.
//
// Sequences: made, started and told on `main`; `identity` runs on
// `background`. Owned by a std::shared_ptr; queued work holds it weakly.
class SecureStart : public std::enable_shared_from_this<SecureStart> {
 public:
  static constexpr Duration kRetryEvery = std::chrono::seconds(300);
  static constexpr Duration kRenewEvery = std::chrono::seconds(604'800);

  struct Parts {
    std::shared_ptr<Sequence> main;
    // Blocks for as long as the certificate tool runs.
    std::shared_ptr<Sequence> background;
    std::function<std::optional<TlsIdentity>(const std::string& host)> identity;
    // Starts the TLS listener on `address` for `host`.
    std::function<std::optional<NetError>(const std::string& address, const std::string& host,
                                          std::shared_ptr<const TlsIdentity> identity)>
        listen;
    std::function<std::size_t()> viewerCount;
    std::function<void()> restart;
    // The secure listener runs: the direct link is now `link`.
    std::function<void(const std::string& link)> started;
  };

  explicit SecureStart(Parts parts);
  ~SecureStart();
  SecureStart(const SecureStart&) = delete;
  SecureStart& operator=(const SecureStart&) = delete;

  // `token` is the owner's key for the link.
  void start(const std::string& address, const std::string& host, const std::string& token);

 private:
  void attempt();
  void gotIdentity(std::optional<TlsIdentity> identity);
  void scheduleRenewal();

  const Parts parts_;
  std::string address_, host_, token_;
  DelayedTask retry_;
  DelayedTask renewal_;
};

// The Tailscale address HTTPS is started on: the first listen address in
// 100.64.0.0/10, when the host is a MagicDNS name (".ts.net").
std::optional<std::string> tailscaleSecureAddress(const std::vector<std::string>& addresses,
                                                  const std::string& host);

}  // namespace kestrova
