/*
 * Adapts the owner command interface to the pairing registry and keeps no other state.
 */
#pragma once

#include <memory>

#include "access/pairing.h"
#include "server/viewer_services.h"

namespace kestrova {

// Owner viewers' commands carried out on the device registry.
class RegistryCommands final : public OwnerCommands {
 public:
  // Shares ownership, so the registry lives at least as long as this object. It must not be null:
  // the commands use it unchecked.
  explicit RegistryCommands(std::shared_ptr<Pairing> pairing) : pairing_(std::move(pairing)) {}

  void pairDecide(const std::string& id, bool allow, bool owner) override;
  void setPush(const std::string& token, const PushTarget& target) override;
  void forget(const std::string& id) override;
  void sendDevices(const std::shared_ptr<WebClient>& viewer) override;
  void resetLink() override;

 private:
  std::shared_ptr<Pairing> pairing_;
};

}  // namespace kestrova
