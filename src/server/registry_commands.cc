/*
 * Passes each command of an owner's viewer to the pairing registry, which does the work and keeps
 * the state.
 */
#include "server/registry_commands.h"

#include "server/web_client.h"

namespace kestrova {

void RegistryCommands::pairDecide(const std::string& id, bool allow, bool owner) {
  pairing_->decide(id, allow, owner);
}

void RegistryCommands::setPush(const std::string& token, const PushTarget& target) {
  if (target.clear) {
    // A clear request removes the subscription whatever the other fields of the target hold.
    pairing_->setPush(token, std::nullopt);
  } else {
    pairing_->setPush(token, PushSubscription{target.endpoint, target.p256dh, target.auth});
  }
}

void RegistryCommands::forget(const std::string& id) { pairing_->forget(id); }

void RegistryCommands::sendDevices(const std::shared_ptr<WebClient>& viewer) {
  // The list is made for the token of the viewer that receives it.
  viewer->sendText(pairing_->listJSON(viewer->token()));
}

void RegistryCommands::resetLink() { pairing_->resetOwnerLink(); }

}  // namespace kestrova
