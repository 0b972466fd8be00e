#pragma once

#include <functional>
#include <memory>
#include <string>

#include <boost/json/object.hpp>

#include "access/pairing.h"
#include "access/webauthn.h"
#include "server/http_request.h"
#include "server/web_client.h"

namespace kestrova {

// The daily check-in: the page served to a device that is due, and its
// POST /verify/… endpoints. Guests ask the owner again (a renewal request);
// owners prove presence with a passkey or the phone app's key. A check-in
// proves possession of what the device registered: the first app key is the
// only one it accepts later, a new passkey for a host that has one waits for
// the owner's yes, passkeys need the secure link, and each challenge serves
// only the family of endpoints that made it. Runs on the connection's queue;
// `pairing` and `webAuthn` are shared with other queues.
class VerifyEndpoints {
 public:
  VerifyEndpoints(std::shared_ptr<Pairing> pairing, std::shared_ptr<WebAuthn> webAuthn)
      : pairing_(std::move(pairing)), webAuthn_(std::move(webAuthn)) {}

  // The check-in page for a device: the computer's name in its text
  // (HTML-escaped) and, with the device's name, in its script (escaped for a
  // script string), and whether the device is an owner.
  static Bytes page(const std::string& macName, bool owner, const std::string& name);

  // Answers one POST /verify… request of `device`. `request.host` gives the
  // relying party id and the expected origin.
  void verify(const std::shared_ptr<WebClient>& client, const HttpRequest& request,
              const Bytes& body, const PairedDevice& device);

 private:
  // One request: who asks, its body's members (anything but an object counts
  // as an empty one), the relying party id and origin the host gives.
  struct Call {
    const std::shared_ptr<WebClient>& client;
    const boost::json::object& o;
    const std::string& rpId;
    const std::string& origin;
    const PairedDevice& device;
  };
  using Handler = void (VerifyEndpoints::*)(const Call&);

  void ask(const Call& call);
  void nativeOptions(const Call& call);
  void nativeCheck(const Call& call);
  void passkeyOptions(const Call& call);
  void registerPasskey(const Call& call);
  void login(const Call& call);

  std::shared_ptr<Pairing> pairing_;
  std::shared_ptr<WebAuthn> webAuthn_;
};

// `text` written so that it can stand between the double quotes of a script
// string: it can end neither the string nor the script element.
std::string scriptStringEscape(std::string_view text);

}  // namespace kestrova
