/*
 * Decides whether a computer may register, and reads and writes the files behind that decision:
 * pins as JSON, the allow list as plain lines. `registerComputer` takes a query through the
 * address limit, parsing, the allow list and the pinned key hash, in that order. Refusals past the
 * limit check go through `failed`, so they count against the address. An acceptance updates the
 * pins in memory first and then rewrites the whole file.
 */
#include "relay/registry.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "base/json_members.h"
#include "base/log.h"
#include "base/secret_file.h"
#include "relay/relay_head.h"

namespace kestrova::relay {

std::string keyHash(std::string_view key) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  // Two digits a byte, high half first, so 0x0a gives "0a". The result is 64 characters long, the
  // length `readPins` demands.
  for (unsigned char b : digest) {
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 15]);
  }
  return hex;
}

PinsRead readPins(const std::string& path) {
  PinsRead out;
  ReadResult file = readWholeFile(path);
  if (file.status == ReadResult::Status::Missing) return out;
  if (file.status == ReadResult::Status::Failed) {
    out.error = path + ": " + file.error;
    return out;
  }
  boost::system::error_code ec;
  boost::json::value doc = boost::json::parse(file.content, ec);
  if (ec || !doc.is_object()) {
    out.error = path + ": not a JSON object";
    return out;
  }
  for (const auto& [id, value] : doc.as_object()) {
    const auto* entry = value.if_object();
    auto sha = entry ? member::string(*entry, "sha256") : std::nullopt;
    // The length matters beyond form: `registerComputer` compares 64 bytes of the stored hash
    // without looking at its size.
    if (!isTokenText(id, 1, 64) || !sha || sha->size() != 64) {
      out.error = path + ": a pin that does not read";
      // One bad entry drops them all. With a partial set, an id whose pin was lost could be pinned
      // anew to a different key.
      out.pins.clear();
      return out;
    }
    Pin pin;
    pin.sha256 = *sha;
    pin.firstSeen = member::integer(*entry, "firstSeen").value_or(0);
    pin.lastSeen = member::integer(*entry, "lastSeen").value_or(0);
    out.pins.emplace(std::string(id), pin);
  }
  return out;
}

std::optional<std::string> writePins(const std::string& path, const Pins& pins) {
  boost::json::object doc;
  for (const auto& [id, pin] : pins)
    doc[id] = boost::json::object{{"sha256", pin.sha256}, {"firstSeen", pin.firstSeen}, {"lastSeen", pin.lastSeen}};
  return writeSecretFile(path, boost::json::serialize(doc) + "\n");
}

std::set<std::string> parseAllowList(std::string_view text) {
  std::set<std::string> ids;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Without a "#", `find` gives npos and the whole line stays. "  alpha # desk\r" ends up as
    // "alpha".
    line = line.substr(0, line.find('#'));
    while (!line.empty() && std::string_view(" \t\r").find(line.front()) != std::string_view::npos)
      line.remove_prefix(1);
    while (!line.empty() && std::string_view(" \t\r").find(line.back()) != std::string_view::npos)
      line.remove_suffix(1);
    // The form of an id is not checked here; a malformed one matches no registration, because
    // `registerComputer` checks the form before it looks here.
    if (!line.empty()) ids.emplace(line);
  }
  return ids;
}

Registry::Result Registry::failed(Outcome outcome, const std::string& addressKey, std::string id) {
  limits_.registrationFailed(addressKey);
  return Result{outcome, std::move(id)};
}

Registry::Result Registry::registerComputer(std::string_view query, const std::string& addressKey) {
  // A blocked address is turned away before parsing, and this attempt is not counted as another
  // failure.
  if (limits_.registrationBlocked(addressKey)) return Result{Outcome::TooMany, {}};

  std::optional<std::string_view> id, key;
  bool duplicate = false;
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query.remove_prefix(amp == std::string_view::npos ? query.size() : amp + 1);
    std::size_t eq = pair.find('=');
    std::string_view name = pair.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    // Other names are ignored. Values are taken as written, without percent-decoding, so a "%" in
    // one fails the check below.
    std::optional<std::string_view>* slot = name == "id" ? &id : name == "key" ? &key : nullptr;
    if (!slot) continue;
    // Repeating a name is refused even with the same value: "id=a&id=a" is a bad request.
    if (*slot) duplicate = true;
    *slot = value;
  }
  if (duplicate || !id || !key || !isTokenText(*id, 1, 64) || !isTokenText(*key, 16, 128))
    return failed(Outcome::BadRequest, addressKey, {});

  std::string name(*id);
  // Comes before the pins, so an id that is not allowed never gets one.
  if (!allowed_.count(name)) return failed(Outcome::NotAllowed, addressKey, name);
  std::string hash = keyHash(*key);
  std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(clock_.wallNow().time_since_epoch()).count();
  auto pinned = pins_.find(name);
  if (pinned != pins_.end()) {
    // Takes the same time wherever the hashes differ. A wrong key returns before `lastSeen` is
    // touched.
    if (CRYPTO_memcmp(pinned->second.sha256.data(), hash.data(), hash.size()) != 0)
      return failed(Outcome::WrongKey, addressKey, name);
    pinned->second.lastSeen = now;
  } else {
    pins_.emplace(name, Pin{hash, now, now});
  }
  // A failed write does not undo the registration: the pin holds in memory, and the next
  // acceptance writes the whole set again.
  if (auto error = writePins(pinsPath_, pins_)) logSystem("kestrova-relay: could not write pins: " + *error);
  return Result{Outcome::Accepted, name};
}

}  // namespace kestrova::relay
