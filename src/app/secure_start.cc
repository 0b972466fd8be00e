/*
 * Drives one HTTPS start as a chain of callbacks. The stored address, host and token feed an
 * attempt that gets the identity on the background sequence and posts the answer back to main. No
 * identity leads to a delayed new attempt; a running listener leads to the renewal timer, which
 * sets itself again while viewers are connected. Queued steps lock a weak pointer when they run,
 * so dropping the last owner ends the chain.
 */
#include "app/secure_start.h"

#include "app/listen_addresses.h"
#include "base/log.h"
#include "server/phone_server.h"

namespace kestrova {

SecureStart::SecureStart(Parts parts) : parts_(std::move(parts)) {}

SecureStart::~SecureStart() {
  retry_.cancel();
  renewal_.cancel();
}

void SecureStart::start(const std::string& address, const std::string& host,
                        const std::string& token) {
  address_ = address;
  host_ = host;
  token_ = token;
  attempt();
}

void SecureStart::attempt() {
  std::weak_ptr<SecureStart> weak = weak_from_this();
  // The task copies what it needs, so it reads no member off the main sequence and can finish
  // after the object is gone.
  parts_.background->post([weak, identity = parts_.identity, host = host_,
                           main = parts_.main] {
    auto result = identity(host);
    main->post([weak, result = std::move(result)]() mutable {
      if (auto self = weak.lock()) self->gotIdentity(std::move(result));
    });
  });
}

void SecureStart::gotIdentity(std::optional<TlsIdentity> identity) {
  if (!identity) {
    std::weak_ptr<SecureStart> weak = weak_from_this();
    retry_ = parts_.main->postDelayed(kRetryEvery, [weak] {
      if (auto self = weak.lock()) self->attempt();
    });
    return;
  }
  auto shared = std::make_shared<const TlsIdentity>(std::move(*identity));
  // A returned error ends the chain: neither retry nor renewal is set, so only another start tries
  // again.
  if (auto error = parts_.listen(address_, host_, std::move(shared))) {
    logSystem("Kestrova HTTPS failed: " + error->description);
    return;
  }
  if (parts_.started) {
    parts_.started("https://" + host_ + ":" + std::to_string(kSecurePort) + "/?k=" + token_);
  }
  scheduleRenewal();
}

void SecureStart::scheduleRenewal() {
  std::weak_ptr<SecureStart> weak = weak_from_this();
  renewal_ = parts_.main->postDelayed(kRenewEvery, [weak] {
    auto self = weak.lock();
    if (!self) return;
    // Someone is watching: a restart would cut them off; next week then.
    if (self->parts_.viewerCount() == 0) {
      self->parts_.restart();
      return;
    }
    self->scheduleRenewal();
  });
}

std::optional<std::string> tailscaleSecureAddress(const std::vector<std::string>& addresses,
                                                  const std::string& host) {
  const std::string suffix = ".ts.net";
  // Checking the size first keeps the subtraction from wrapping. "pc.ts.net" has 9 characters, so
  // the 7-character suffix is compared from position 2.
  if (host.size() <= suffix.size() || host.compare(host.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return std::nullopt;
  }
  for (const auto& address : addresses) {
    if (isTailscaleAddress(address)) return address;
  }
  return std::nullopt;
}

}  // namespace kestrova
