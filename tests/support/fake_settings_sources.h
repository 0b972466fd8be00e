/*
 * Each override returns a copy of one public field, with nothing computed, checked or counted. A
 * test assigns a field and the next call sees it, while values already handed out stay as they
 * were. No change is announced and no lock guards the fields, so set them where no other thread is
 * reading.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/settings_sources.h"

namespace kestrova::test {

// Every source of the settings model at once, answering from plain fields
// that the test sets.
class FakeSettingsSources final : public ViewerSource,
                                  public RegistrySource,
                                  public RelaySource,
                                  public ReadinessSource,
                                  public UpdateSource,
                                  public SetupSource {
 public:
  std::vector<Session> sessions() const override { return sessionList; }
  std::vector<std::string> onlineTokens() const override { return online; }
  bool paused() const override { return isPaused; }

  std::vector<PairedDevice> devices() const override { return deviceList; }
  std::string code() const override { return currentCode; }
  MonoTime codeExpires() const override { return expires; }
  std::vector<PendingRequest> pendingRequests() const override { return pending; }
  std::string ownerToken() const override { return owner; }
  bool ownerCanBeNotified() const override { return notified; }

  bool connected() const override { return relayConnected; }
  std::string publicURL() const override { return relayURL; }

  ReadinessFacts readiness() const override { return power; }
  std::optional<std::string> availableVersion() const override { return available; }
  SetupFacts setup() const override { return checks; }

  std::vector<Session> sessionList;
  std::vector<std::string> online;
  bool isPaused = false;
  std::vector<PairedDevice> deviceList;
  std::string currentCode;
  // The default is the clock's epoch, 1000 hours before the time a FakeClock starts at, so a test
  // that needs a code still running must set this too.
  MonoTime expires{};
  std::vector<PendingRequest> pending;
  std::string owner;
  // Independent of `owner`: setting one leaves the other alone.
  bool notified = false;
  bool relayConnected = false;
  std::string relayURL;
  ReadinessFacts power;
  // Starts as nullopt, so no version is reported until a test sets one.
  std::optional<std::string> available;
  SetupFacts checks;
};

}  // namespace kestrova::test
