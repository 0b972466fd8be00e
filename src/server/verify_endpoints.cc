/*
 * Fills in the check-in page and answers the check-in's POST requests. verify() parses the body
 * once, derives the relying party id and the origin from the request's host, and passes them to
 * the handler whose path matches; a handler sends exactly one reply on each way out. Guests need
 * just one call, which files a renewal. Owners need two: an options call that has webAuthn_ make a
 * challenge tied to the device's token, then a check, register or login call that answers it. A
 * passed check is recorded in pairing_ before the success reply goes out.
 */
#include "server/verify_endpoints.h"

#include <boost/json/parse.hpp>
#include <optional>

#include "base/base64.h"
#include "base/json_members.h"
#include "base/json_text.h"
#include "server/pair_endpoints.h"
#include "web/web_assets.h"

namespace kestrova {
namespace {

// The owner flag is returned unescaped because it is one of two fixed words, which script can read
// as a bare boolean. The two names can hold any text, so they are escaped for the place they land
// in. An empty macName becomes "this computer" before escaping.
std::string fill(std::string_view placeholder, bool inScript, const std::string& macName,
                 bool owner, const std::string& name) {
  const std::string computer = macName.empty() ? "this computer" : macName;
  if (placeholder == "__OWNER__") return owner ? "true" : "false";
  const std::string& value = placeholder == "__MAC__" ? computer : name;
  return inScript ? scriptStringEscape(value) : htmlEscape(value);
}

// The body's members; anything but a JSON object counts as an empty one.
boost::json::object parseBody(const Bytes& body) {
  // With an error code passed in, malformed JSON is reported through ec instead of thrown, so a
  // bad body ends up as an empty object and the handlers see missing members.
  boost::system::error_code ec;
  auto value = boost::json::parse(body, ec);
  if (!ec && value.is_object()) return std::move(value.as_object());
  return {};
}

// A base64url byte member: missing or not text is empty; text that does not
// decode is none.
std::optional<Bytes> bytes(const boost::json::object& o, const char* key) {
  auto t = member::string(o, key);
  if (!t) return Bytes();
  return base64URLDecode(*t);
}

// The message is quoted here, so callers pass plain text. Handlers write "return fail(...)" to
// stop at once; going on would send a second reply.
void fail(const std::shared_ptr<WebClient>& client, const std::string& message) {
  client->reply("400 Bad Request", R"({"error":)" + quote(message) + "}");
}

void ok(const std::shared_ptr<WebClient>& client) { client->reply("200 OK", R"({"ok":true})"); }

}  // namespace

std::string scriptStringEscape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '<':
        out += "\\u003c";
        break;
      default:
        // U+2028 and U+2029 end a line in older script engines.
        if (text.substr(i, 2) == "\xE2\x80" && i + 2 < text.size() &&
            (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
          out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
          // The character takes three bytes, E2 80 A8 or E2 80 A9. Two are skipped here and the
          // loop's own step skips the third. Other characters that start with E2 80 are copied
          // unchanged, one byte per turn.
          i += 2;
        } else {
          out.push_back(c);
        }
    }
  }
  return out;
}

// Copies the asset piece by piece: the text up to a placeholder, then its escaped value, then on
// from behind the placeholder. Inserted values go straight to out and are never searched.
Bytes VerifyEndpoints::page(const std::string& macName, bool owner, const std::string& name) {
  const std::string_view html = webAsset("verify.html");
  // Placeholders before the first script element stand in page text; the
  // rest stand in script strings or values. One pass, so a name that looks
  // like a placeholder stays as it is.
  const std::size_t scriptStart = html.find("<script");
  static constexpr std::string_view placeholders[] = {"__MAC__", "__NAME__", "__OWNER__"};
  std::string out;
  std::size_t at = 0;
  while (at < html.size()) {
    std::size_t next = html.find("__", at);
    if (next == std::string_view::npos) break;
    std::string_view matched;
    for (auto p : placeholders) {
      // substr stops at the end of the page, so a placeholder cut off there compares unequal
      // instead of reading past it.
      if (html.substr(next, p.size()) == p) matched = p;
    }
    if (matched.empty()) {
      // Moves on by one underscore, not two, because a placeholder may start at the second. In
      // "___MAC__" nothing matches at 0, one "_" is copied, and the search from 1 finds "__MAC__".
      out.append(html.substr(at, next + 1 - at));
      at = next + 1;
      continue;
    }
    out.append(html.substr(at, next - at));
    // Without a script element scriptStart is npos, no position is greater, and every value is
    // escaped as page text.
    out += fill(matched, next > scriptStart, macName, owner, name);
    at = next + matched.size();
  }
  out.append(html.substr(at));
  return out;
}

void VerifyEndpoints::verify(const std::shared_ptr<WebClient>& client, const HttpRequest& request,
                             const Bytes& body, const PairedDevice& device) {
  // Paths are compared whole, so a new endpoint needs its own row here; a path without one gets
  // the "Unknown request." reply.
  static constexpr std::pair<std::string_view, Handler> kHandlers[] = {
      {"/verify/ask", &VerifyEndpoints::ask},
      {"/verify/native/options", &VerifyEndpoints::nativeOptions},
      {"/verify/native/check", &VerifyEndpoints::nativeCheck},
      {"/verify/options", &VerifyEndpoints::passkeyOptions},
      {"/verify/register", &VerifyEndpoints::registerPasskey},
      {"/verify/login", &VerifyEndpoints::login},
  };
  const boost::json::object o = parseBody(body);
  const std::string rpId = request.host.substr(0, request.host.find(':'));
  const std::string origin = (client->secure ? "https://" : "http://") + request.host;
  // Call holds references to the locals above, so it is valid only until the handler returns. A
  // handler that defers work must copy what it needs.
  const Call call{client, o, rpId, origin, device};
  for (const auto& [path, handler] : kHandlers) {
    if (request.path == path) return (this->*handler)(call);
  }
  fail(client, "Unknown request.");
}

void VerifyEndpoints::ask(const Call& call) {
  const auto& [client, o, rpId, origin, device] = call;
  const std::string& token = device.token;
  // Owners never reach submitRenew. An empty id therefore means an owner or a renewal that was not
  // accepted, and both get the same reply.
  auto id = device.owner ? std::nullopt : pairing_->submitRenew(token);
  if (!id) return fail(client, "Owners verify with Face ID.");
  client->reply("200 OK", R"({"id":)" + quote(*id) + "}");
}

void VerifyEndpoints::nativeOptions(const Call& call) {
  const auto& [client, o, rpId, origin, device] = call;
  const std::string& token = device.token;
  if (!device.owner) return fail(client, "Owners only.");
  // The mode tells the app whether to send a public key along: "register" while no key is stored,
  // "login" afterwards.
  const char* mode = device.nativeKey ? "login" : "register";
  client->reply("200 OK", std::string(R"({"mode":")") + mode + R"(","challenge":)" +
                              quote(webAuthn_->challenge(token, WebAuthn::Family::App)) + "}");
}

void VerifyEndpoints::nativeCheck(const Call& call) {
  const auto& [client, o, rpId, origin, device] = call;
  const std::string& token = device.token;
  auto challenge = member::string(o, "challenge");
  auto signature = bytes(o, "signature");
  if (!device.owner || !challenge || !signature) return fail(client, "Bad request.");
  // Once the device has an app key, only that key proves it is the device;
  // a key sent along is the first one only.
  std::optional<Bytes> key = device.nativeKey;
  if (!key) {
    // A publicKey that does not decode leaves key empty, just like a missing one, and is refused
    // below.
    if (auto t = member::string(o, "publicKey")) key = base64URLDecode(*t);
  }
  if (!key) return fail(client, "No key for this device yet.");
  // A first key is checked against a signature made with it before it is stored, so the sender
  // must hold the private half.
  if (auto failure = webAuthn_->assertNative(token, *challenge, *key, *signature)) {
    return fail(client, std::string("Face ID check failed (") + WebAuthn::name(*failure) + ").");
  }
  if (device.nativeKey) {
    pairing_->markVerified(token);
  } else if (!pairing_->setNativeKey(token, *key)) {
    // Another check-in set a key meanwhile; this one did not prove it.
    return fail(client, "Face ID check failed (badKey).");
  }
  ok(client);
}

// Offers login if the device has a passkey for this host, otherwise registration. The challenge is
// made for the Passkey family, apart from the app's.
void VerifyEndpoints::passkeyOptions(const Call& call) {
  const auto& [client, o, rpId, origin, device] = call;
  const std::string& token = device.token;
  if (!device.owner || !client->secure) return fail(client, "Face ID needs the secure link.");
  std::string challenge = webAuthn_->challenge(token, WebAuthn::Family::Passkey);
  std::string credentials;
  for (const auto& passkey : device.passkeys) {
    // A passkey works only for the relying party id it was made under, so a device that has one
    // for another host is asked to register here.
    if (passkey.rpId != rpId) continue;
    credentials += (credentials.empty() ? "" : ",") + quote(passkey.credentialId);
  }
  if (credentials.empty()) {
    client->reply("200 OK", R"({"mode":"register","challenge":)" + quote(challenge) +
                                R"(,"rpId":)" + quote(rpId) + R"(,"userId":)" +
                                quote(base64URL(device.id)) + R"(,"userName":)" +
                                quote(device.name) + "}");
  } else {
    client->reply("200 OK", R"({"mode":"login","challenge":)" + quote(challenge) + R"(,"rpId":)" +
                                quote(rpId) + R"(,"credentials":[)" + credentials + "]}");
  }
}

void VerifyEndpoints::registerPasskey(const Call& call) {
  const auto& [client, o, rpId, origin, device] = call;
  const std::string& token = device.token;
  if (!client->secure) return fail(client, "Face ID needs the secure link.");
  auto clientData = bytes(o, "clientDataJSON");
  auto attestation = bytes(o, "attestationObject");
  if (!device.owner || !clientData || !attestation) return fail(client, "Bad request.");
  auto result = webAuthn_->registerPasskey(token, rpId, origin, *clientData, *attestation);
  if (auto* failure = std::get_if<WebAuthn::Failure>(&result)) {
    return fail(client,
                std::string("Could not set up Face ID (") + WebAuthn::name(*failure) + ").");
  }
  Passkey passkey = std::get<Passkey>(std::move(result));
  // The passkey is passed without a move because a refusal needs it again for the renewal request
  // below.
  if (pairing_->addPasskey(token, passkey)) return ok(client);
  // The device has a passkey for this host: whoever holds its token may
  // replace it only with the owner's yes, which the page waits for.
  auto id = pairing_->submitRenew(token, std::move(passkey));
  if (!id) return fail(client, "Bad request.");
  // An id instead of ok tells the page that the passkey is not in use yet and which request to
  // wait for.
  client->reply("200 OK", R"({"id":)" + quote(*id) + "}");
}

void VerifyEndpoints::login(const Call& call) {
  const auto& [client, o, rpId, origin, device] = call;
  const std::string& token = device.token;
  if (!client->secure) return fail(client, "Face ID needs the secure link.");
  auto id = member::string(o, "id");
  const Passkey* passkey = nullptr;
  for (const auto& p : device.passkeys) {
    // Id and host must both match. The pointer refers into device.passkeys, and once it is set, id
    // is known to hold a value, which the last step relies on.
    if (id && p.credentialId == *id && p.rpId == rpId) passkey = &p;
  }
  auto clientData = bytes(o, "clientDataJSON");
  auto authData = bytes(o, "authenticatorData");
  auto signature = bytes(o, "signature");
  if (!device.owner || !passkey || !clientData || !authData || !signature) {
    return fail(client, "Bad request.");
  }
  auto result =
      webAuthn_->assertPasskey(token, *passkey, origin, *clientData, *authData, *signature);
  if (auto* failure = std::get_if<WebAuthn::Failure>(&result)) {
    return fail(client, std::string("Face ID check failed (") + WebAuthn::name(*failure) + ").");
  }
  // A passed check yields the authenticator's new signature counter, which is stored for this
  // credential.
  pairing_->bumpSignCount(token, *id, std::get<std::uint32_t>(result));
  ok(client);
}

}  // namespace kestrova
