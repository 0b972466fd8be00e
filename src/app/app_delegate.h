#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/listen_addresses.h"
#include "base/sequence.h"
#include "reach/relay_identity.h"

namespace kestrova {

class AsioTransport;
class Hub;
class IoRuntime;
class MessageDispatch;
class Pairing;
class PhoneServer;
class Preferences;
class PushKey;
class QtMainSequence;
class RegistryCommands;
class Routes;
class ShowListener;

// The program's start-up and wiring. Lives on the main thread for the life
// of the application, after the single-instance claim succeeded.
class AppDelegate {
 public:
  explicit AppDelegate(std::string supportFolder);
  ~AppDelegate();

  void applicationDidFinishLaunching();

  const ListenChoice& listenChoice() const { return listen_; }
  const std::string& publicURL() const { return publicURL_; }

 private:
  void wireCallbacks();
  void scheduleCutStale();
  void refreshOwnerLink();
  void printLinks() const;
  void showWindow();
  void clientsChanged(std::size_t count);

  const std::string supportFolder_;
  const std::uint16_t port_ = 9248;
  ListenChoice listen_;
  std::string publicURL_;
  RelayIdentity relay_;

  std::unique_ptr<Preferences> preferences_;
  std::shared_ptr<QtMainSequence> main_;
  std::unique_ptr<IoRuntime> io_;
  std::unique_ptr<AsioTransport> transport_;
  std::shared_ptr<Hub> hub_;
  std::shared_ptr<Pairing> pairing_;
  std::shared_ptr<PushKey> pushKey_;
  std::unique_ptr<RegistryCommands> ownerCommands_;
  std::shared_ptr<MessageDispatch> dispatch_;
  std::shared_ptr<Routes> routes_;
  std::unique_ptr<PhoneServer> server_;
  std::unique_ptr<ShowListener> showListener_;
  DelayedTask cutStaleTimer_;
};

}  // namespace kestrova
