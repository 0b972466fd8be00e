#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/listen_addresses.h"

namespace kestrova {

class AsioTransport;
class Hub;
class IoRuntime;
class PhoneServer;
class Preferences;
class QtMainSequence;
class ShowListener;

// The program's start-up and wiring. Lives on the main thread for the life
// of the application, after the single-instance claim succeeded.
class AppDelegate {
 public:
  explicit AppDelegate(std::string supportFolder);
  ~AppDelegate();

  void applicationDidFinishLaunching();

  const ListenChoice& listenChoice() const { return listen_; }

 private:
  void showWindow();
  void clientsChanged(std::size_t count);

  const std::string supportFolder_;
  const std::uint16_t port_ = 9248;
  ListenChoice listen_;

  std::unique_ptr<Preferences> preferences_;
  std::unique_ptr<QtMainSequence> main_;
  std::unique_ptr<IoRuntime> io_;
  std::unique_ptr<AsioTransport> transport_;
  std::shared_ptr<Hub> hub_;
  std::unique_ptr<PhoneServer> server_;
  std::unique_ptr<ShowListener> showListener_;
};

}  // namespace kestrova
