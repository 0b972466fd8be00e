#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/sequence.h"
#include "reach/home_certificate.h"
#include "server/transport.h"

namespace kestrova {

// Renews the home certificate without a restart: every `period` it compares
// the pair's file stamps with those of the identity in use; a changed pair
// that passes the checks is handed to `install` (the TLS listener's swap),
// one that fails is logged once and the identity in use stays. It also logs
// the expiry notice, once per certificate, when the one in use ends within
// 14 days. Runs on `sequence`; `clock` gives the time the checks use.
class HomeCertificateWatcher : public std::enable_shared_from_this<HomeCertificateWatcher> {
 public:
  static constexpr Duration kCheckEvery = std::chrono::minutes(10);

  // Puts the new identity in place; an error keeps the old one.
  using Install = std::function<std::optional<NetError>(std::shared_ptr<const TlsIdentity>)>;

  // `current` is the identity the listener started with, as `load` gave it.
  // `clock` must outlive the watcher.
  static std::shared_ptr<HomeCertificateWatcher> create(std::string folder, HomeIdentity current,
                                                        std::shared_ptr<Sequence> sequence,
                                                        const Clock& clock, Install install,
                                                        Duration period = kCheckEvery);

  // Logs the expiry notice if due, then checks every `period`. Any thread.
  void start();
  // No further checks; one already running finishes. Any thread.
  void stop();

  // The identity in use; on `sequence`.
  const HomeIdentity& current() const { return current_; }

  HomeCertificateWatcher(std::string folder, HomeIdentity current,
                         std::shared_ptr<Sequence> sequence, const Clock& clock, Install install,
                         Duration period);

 private:
  void scheduleNext();
  void checkNow();
  void noteExpiry();

  const std::string folder_;
  const std::shared_ptr<Sequence> sequence_;
  const Clock& clock_;
  const Install install_;
  const Duration period_;
  // On `sequence` only.
  HomeIdentity current_;
  HomeFileStamp seen_;        // the stamps last checked, good or bad
  bool expiryNoted_ = false;  // for the identity in use
  DelayedTask next_;
  std::atomic<bool> stopped_{false};
};

}  // namespace kestrova
