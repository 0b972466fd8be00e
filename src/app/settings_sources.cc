/*
 * Answers the settings model's questions about pairing and the relay link by forwarding to
 * `Pairing` and `RelayIdentity`.
 */
#include "app/settings_sources.h"

#include "access/pairing.h"
#include "reach/relay_identity.h"

namespace kestrova {

std::vector<PairedDevice> PairingRegistrySource::devices() const { return pairing_.list(); }
std::string PairingRegistrySource::code() const { return pairing_.code(); }
MonoTime PairingRegistrySource::codeExpires() const { return pairing_.codeExpires(); }
std::vector<PendingRequest> PairingRegistrySource::pendingRequests() const {
  return pairing_.pendingRequests();
}
std::string PairingRegistrySource::ownerToken() const { return pairing_.ownerToken(); }
bool PairingRegistrySource::ownerCanBeNotified() const {
  // Calling an empty `std::function` throws, so a missing `apnsConfigured_` counts as false.
  return pairing_.ownerCanBeNotified(apnsConfigured_ && apnsConfigured_());
}

// An unusable identity gives the empty text, which `RelaySource` defines as no link.
std::string IdentityRelaySource::publicURL() const {
  return identity_.usable() ? identity_.publicURL() : std::string();
}

}  // namespace kestrova
