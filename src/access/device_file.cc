/*
 * Translates the device list to and from the text of devices.json. Writing builds a Boost.JSON
 * tree, one object per device, and `writePretty` prints it with indentation; reading parses the
 * text and checks the members it knows before they go into a `PairedDevice`. The two directions
 * must agree on member names, on base64 for binary keys and on times counted from 2001. Reading is
 * all or nothing: a nullopt from the smallest helper travels up to `decodeDevices`, which then
 * returns no list at all.
 */
#include "access/device_file.h"

#include <boost/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/base64.h"
#include "base/json_members.h"

namespace kestrova {
namespace json = boost::json;

namespace {

// 2001-01-01 00:00:00 UTC in seconds since 1970.
constexpr std::int64_t reference2001 = 978307200;

json::object encodePasskey(const Passkey& p) {
  json::object o;
  o["rpId"] = p.rpId;
  o["credentialId"] = p.credentialId;
  o["publicKey"] = base64Encode(p.publicKey);
  o["signCount"] = p.signCount;
  return o;
}

json::object encodeDevice(const PairedDevice& d) {
  json::object o;
  o["id"] = d.id;
  o["name"] = d.name;
  o["token"] = d.token;
  o["added"] = secondsSince2001(d.added);
  o["owner"] = d.owner;
  // `push` and `nativeKey` are left out when unset instead of written as null, because
  // `decodeDevice` takes a present member of the wrong type, null included, as a damaged record.
  if (d.push) {
    o["push"] = json::object{
        {"endpoint", d.push->endpoint}, {"p256dh", d.push->p256dh}, {"auth", d.push->auth}};
  }
  o["verifiedAt"] = secondsSince2001(d.verifiedAt);
  json::array passkeys;
  for (const auto& p : d.passkeys) passkeys.push_back(encodePasskey(p));
  o["passkeys"] = std::move(passkeys);
  if (d.nativeKey) o["nativeKey"] = base64Encode(*d.nativeKey);
  return o;
}

void indent(std::string& out, int depth) { out.append(static_cast<std::size_t>(depth) * 2, ' '); }

// Boost.JSON writes compact text only; the file is meant to be readable.
void writePretty(std::string& out, const json::value& v, int depth) {
  // The caller has already indented the line, so the opening bracket gets no indent, and no
  // newline follows the closing one. At depth 0 the array [1] becomes "[", then "1" indented by
  // two spaces, then "]" on its own line.
  if (const auto* a = v.if_array()) {
    if (a->empty()) {
      out += "[]";
      return;
    }
    out += "[\n";
    for (std::size_t i = 0; i < a->size(); ++i) {
      indent(out, depth + 1);
      writePretty(out, (*a)[i], depth + 1);
      out += i + 1 < a->size() ? ",\n" : "\n";
    }
    indent(out, depth);
    out += ']';
  } else if (const auto* o = v.if_object()) {
    if (o->empty()) {
      out += "{}";
      return;
    }
    out += "{\n";
    std::size_t i = 0;
    for (const auto& member : *o) {
      indent(out, depth + 1);
      out += json::serialize(json::string(member.key()));
      out += ": ";
      writePretty(out, member.value(), depth + 1);
      out += ++i < o->size() ? ",\n" : "\n";
    }
    indent(out, depth);
    out += '}';
  } else {
    out += json::serialize(v);
  }
}

// Stored times are seconds since 2001; a time the clock cannot hold is a
// damaged record.
std::optional<double> secondsOf(const json::value& v) {
  auto d = member::numberOf(v);
  // NaN would pass through the clamp in `fromSecondsSince2001` and has no integer equivalent, so
  // it must stop here; finite far-out times are clamped there instead.
  if (!d || !std::isfinite(*d)) return std::nullopt;
  return d;
}

std::optional<Passkey> decodePasskey(const json::value& v) {
  const auto* o = v.if_object();
  if (!o) return std::nullopt;
  auto rpId = member::string(*o, "rpId");
  auto credentialId = member::string(*o, "credentialId");
  auto publicKey = member::string(*o, "publicKey");
  const json::value* signCount = o->if_contains("signCount");
  if (!rpId || !credentialId || !publicKey || !signCount) return std::nullopt;
  auto key = base64Decode(*publicKey);
  auto count = member::integerOf(*signCount);
  // The range is checked on the wider integer before the cast below, which would otherwise wrap:
  // 4294967296 would become 0.
  if (!key || !count || *count < 0 || *count > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  return Passkey{std::move(*rpId), std::move(*credentialId), std::move(*key),
                 static_cast<std::uint32_t>(*count)};
}

std::optional<PairedDevice> decodeDevice(const json::value& v, WallTime now,
                                         const RandomSource& random) {
  const auto* o = v.if_object();
  if (!o) return std::nullopt;
  PairedDevice d;

  auto name = member::string(*o, "name");
  auto token = member::string(*o, "token");
  if (!name || !token) return std::nullopt;
  d.name = std::move(*name);
  d.token = std::move(*token);

  if (const json::value* id = o->if_contains("id")) {
    if (!id->is_string()) return std::nullopt;
    d.id = std::string(id->get_string());
  } else {
    // `Pairing::load` saves the list right after decoding, so once that write succeeds an id made
    // here stays the same on later loads.
    d.id = shortID(random);
  }

  d.added = now;
  if (const json::value* added = o->if_contains("added")) {
    auto seconds = secondsOf(*added);
    if (!seconds) return std::nullopt;
    d.added = fromSecondsSince2001(*seconds);
  }

  // Needs `d.name` set above. An explicit `owner` member overrides this default in either
  // direction.
  d.owner = d.isOwnerLink();
  if (const json::value* owner = o->if_contains("owner")) {
    if (!owner->is_bool()) return std::nullopt;
    d.owner = owner->get_bool();
  }

  if (const json::value* push = o->if_contains("push")) {
    const auto* p = push->if_object();
    if (!p) return std::nullopt;
    auto endpoint = member::string(*p, "endpoint");
    auto p256dh = member::string(*p, "p256dh");
    auto auth = member::string(*p, "auth");
    if (!endpoint || !p256dh || !auth) return std::nullopt;
    d.push = PushSubscription{std::move(*endpoint), std::move(*p256dh), std::move(*auth)};
  }

  // Set after `added` has its final value, so a record without `verifiedAt` counts as last checked
  // in when it was added.
  d.verifiedAt = d.added;
  if (const json::value* verified = o->if_contains("verifiedAt")) {
    auto seconds = secondsOf(*verified);
    if (!seconds) return std::nullopt;
    d.verifiedAt = fromSecondsSince2001(*seconds);
  }

  if (const json::value* passkeys = o->if_contains("passkeys")) {
    const auto* list = passkeys->if_array();
    if (!list) return std::nullopt;
    for (const auto& item : *list) {
      auto passkey = decodePasskey(item);
      if (!passkey) return std::nullopt;
      d.passkeys.push_back(std::move(*passkey));
    }
  }

  if (const json::value* nativeKey = o->if_contains("nativeKey")) {
    const auto* text = nativeKey->if_string();
    if (!text) return std::nullopt;
    auto key = base64Decode(*text);
    if (!key) return std::nullopt;
    d.nativeKey = std::move(*key);
  }
  return d;
}

}  // namespace

double secondsSince2001(WallTime t) {
  using namespace std::chrono;
  // Keeps the fraction: 978307201.5 seconds since 1970 comes out as 1.5.
  auto since1970 = duration_cast<duration<double>>(t.time_since_epoch()).count();
  return since1970 - static_cast<double>(reference2001);
}

WallTime fromSecondsSince2001(double seconds) {
  using namespace std::chrono;
  // Far-out dates are clamped rather than overflowing the clock's range.
  double since1970 = std::clamp(seconds + static_cast<double>(reference2001), -9.0e9, 9.0e9);
  // A signed 64-bit nanosecond count ends near 9.22e9 seconds, so the bound of 9.0e9 leaves the
  // cast room.
  return WallTime(duration_cast<WallTime::duration>(duration<double>(since1970)));
}

std::string encodeDevices(const std::vector<PairedDevice>& devices) {
  json::array list;
  for (const auto& d : devices) list.push_back(encodeDevice(d));
  std::string out;
  writePretty(out, list, 0);
  out += '\n';
  return out;
}

std::optional<std::vector<PairedDevice>> decodeDevices(std::string_view text, WallTime now,
                                                       const RandomSource& random) {
  json::error_code ec;
  json::value root = json::parse(text, ec);
  if (ec) return std::nullopt;
  const auto* list = root.if_array();
  if (!list) return std::nullopt;
  std::vector<PairedDevice> devices;
  for (const auto& item : *list) {
    auto device = decodeDevice(item, now, random);
    // One bad element discards the whole list: a shortened one would be saved over the file and
    // lose the rest, whereas nullopt makes `Pairing::load` move the file aside first.
    if (!device) return std::nullopt;
    devices.push_back(std::move(*device));
  }
  return devices;
}

}  // namespace kestrova
