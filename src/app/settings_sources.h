#pragma once

#include <functional>

#include <optional>
#include <string>
#include <vector>

#include "access/paired_device.h"
#include "access/pairing_request.h"
#include "base/clock.h"
#include "server/hub.h"

namespace kestrova {

class Pairing;
struct RelayIdentity;

// What the settings model reads at each refresh, one narrow interface per
// component so that tests give fakes. All are read on the main sequence; each
// implementation answers from its component's own thread-safe getters.

// The hub: who is connected and whether sharing is on.
class ViewerSource {
 public:
  virtual ~ViewerSource() = default;
  virtual std::vector<Session> sessions() const = 0;
  virtual std::vector<std::string> onlineTokens() const = 0;
  virtual bool paused() const = 0;
};

// The device registry: its devices, the pairing code and the waiting requests.
class RegistrySource {
 public:
  virtual ~RegistrySource() = default;
  virtual std::vector<PairedDevice> devices() const = 0;
  virtual std::string code() const = 0;
  virtual MonoTime codeExpires() const = 0;
  virtual std::vector<PendingRequest> pendingRequests() const = 0;
  virtual std::string ownerToken() const = 0;
  // Some owner device gets a notification of a request.
  virtual bool ownerCanBeNotified() const = 0;
};

// The relay: whether its connection is up, and the public link guests open.
class RelaySource {
 public:
  virtual ~RelaySource() = default;
  virtual bool connected() const = 0;
  // Empty when no relay host is configured: there is then no link that works
  // from anywhere.
  virtual std::string publicURL() const = 0;
};

// Keeping the computer awake and the power facts.
struct ReadinessFacts {
  bool stayAwake = true;
  // The idle-sleep inhibitor is really held; `awakeProblem` says why not.
  bool awakeHeld = false;
  std::string awakeProblem;
  std::optional<bool> autorestart;
  // False where the platform cannot read it at all, which is not the same
  // as a read that failed.
  bool autorestartReadable = true;
  bool fileVault = false;
  bool hasBattery = false;
};

// What the start-up checks found about this desktop.
struct SetupFacts {
  std::string screenProblem;  // why the screen cannot be captured; empty when it can
  bool accessibilityBus = false;
  bool loginItem = false;
  std::string loginItemProblem;  // why the program does not open at login
};

class ReadinessSource {
 public:
  virtual ~ReadinessSource() = default;
  virtual ReadinessFacts readiness() const = 0;
};

class UpdateSource {
 public:
  virtual ~UpdateSource() = default;
  // The version of the newest update seen; none when this copy is current.
  virtual std::optional<std::string> availableVersion() const = 0;
};

class SetupSource {
 public:
  virtual ~SetupSource() = default;
  virtual SetupFacts setup() const = 0;
};

// The sources the program has today, over the real components. Each keeps a
// reference that must outlive it.
class HubViewerSource final : public ViewerSource {
 public:
  explicit HubViewerSource(const Hub& hub) : hub_(hub) {}
  std::vector<Session> sessions() const override { return hub_.sessions(); }
  std::vector<std::string> onlineTokens() const override { return hub_.onlineTokens(); }
  bool paused() const override { return hub_.paused(); }

 private:
  const Hub& hub_;
};

class PairingRegistrySource final : public RegistrySource {
 public:
  // `apnsConfigured`: whether the iPhone app's targets are sent to.
  PairingRegistrySource(const Pairing& pairing, std::function<bool()> apnsConfigured)
      : pairing_(pairing), apnsConfigured_(std::move(apnsConfigured)) {}
  std::vector<PairedDevice> devices() const override;
  std::string code() const override;
  MonoTime codeExpires() const override;
  std::vector<PendingRequest> pendingRequests() const override;
  std::string ownerToken() const override;
  bool ownerCanBeNotified() const override;

 private:
  const Pairing& pairing_;
  std::function<bool()> apnsConfigured_;
};

// The relay as far as this build has it: the identity from relay.json, and
// no connection yet (the relay client is not part of the program).
class IdentityRelaySource final : public RelaySource {
 public:
  IdentityRelaySource(const RelayIdentity& identity, std::function<bool()> up)
      : identity_(identity), up_(std::move(up)) {}
  bool connected() const override { return up_ && up_(); }
  std::string publicURL() const override;

 private:
  const RelayIdentity& identity_;
  std::function<bool()> up_;
};

}  // namespace kestrova
