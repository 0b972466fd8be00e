#include "reach/relay_identity.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <optional>

#include "base/json_members.h"
#include "base/secret_file.h"
#include "base/log.h"

namespace kestrova {
namespace {

// Letters and digits that cannot be mistaken for each other when read aloud
// or typed: no i, l, o, 0 or 1.
constexpr std::string_view kIdAlphabet = "abcdefghjkmnpqrstuvwxyz23456789";

bool relayToken(std::string_view text, std::size_t least, std::size_t most) {
  if (text.size() < least || text.size() > most) return false;
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool validPort(std::string_view port) {
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

// A DNS name (labels of letters, digits and hyphens, not starting or ending
// with one) or a dotted IPv4 address; both have this shape.
bool validName(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = name.find('.', start);
    std::string_view label = name.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
      return false;
    for (char c : label) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-';
      if (!ok) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool validIPv6(std::string_view address) {
  if (address.empty() || address.size() > 45) return false;
  for (char c : address) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
              c == ':' || c == '.';
    if (!ok) return false;
  }
  return address.find(':') != std::string_view::npos;
}

// The host without its port.
std::string_view hostPart(std::string_view host) {
  if (!host.empty() && host.front() == '[') {
    std::size_t close = host.find(']');
    return close == std::string_view::npos ? host : host.substr(0, close + 1);
  }
  return host.substr(0, host.find(':'));
}

}  // namespace

bool validRelayId(std::string_view id) { return relayToken(id, 1, 64); }
bool validRelayKey(std::string_view key) { return relayToken(key, 16, 128); }

bool validRelayHost(std::string_view host) {
  std::string_view name = hostPart(host);
  std::string_view rest = host.substr(name.size());
  if (!rest.empty() && (rest.front() != ':' || !validPort(rest.substr(1)))) return false;
  if (!name.empty() && name.front() == '[')
    return name.back() == ']' && validIPv6(name.substr(1, name.size() - 2));
  return validName(name);
}

RelayIdentity RelayIdentity::load(const std::string& folder, const std::string& defaultHost,
                                  const RandomSource& random) {
  RelayIdentity identity;
  identity.host = defaultHost;
  std::optional<std::string> fileHost;
  const std::string path = folder + "/relay.json";
  ReadResult read = readWholeFile(path);
  if (read.status == ReadResult::Status::Read) {
    boost::system::error_code ec;
    auto value = boost::json::parse(read.content, ec);
    if (!ec && value.is_object()) {
      const auto& o = value.as_object();
      if (auto host = member::string(o, "host"); host && !host->empty()) {
        identity.host = *host;
        if (validRelayHost(*host)) fileHost = std::move(*host);
      }
      auto id = member::string(o, "id");
      auto key = member::string(o, "key");
      if (id && key && validRelayId(*id) && validRelayKey(*key)) {
        identity.id = std::move(*id);
        identity.key = std::move(*key);
        if (!identity.host.empty() && !identity.usable())
          logSystem("Kestrova relay host is not valid");
        return identity;
      }
    }
  }
  if (!identity.host.empty() && !identity.usable()) logSystem("Kestrova relay host is not valid");
  unsigned char bytes[12];
  random(bytes, sizeof bytes);
  for (unsigned char b : bytes) identity.id.push_back(kIdAlphabet[b % kIdAlphabet.size()]);
  identity.key = randomToken(random);
  boost::json::object file{{"id", identity.id}, {"key", identity.key}};
  std::string text = "{\n  \"id\" : " + boost::json::serialize(file["id"]) +
                     ",\n  \"key\" : " + boost::json::serialize(file["key"]);
  // A relay host the owner set stays set.
  if (fileHost) text += ",\n  \"host\" : " + boost::json::serialize(boost::json::value(*fileHost));
  text += "\n}";
  if (auto error = writeSecretFile(path, text)) {
    logSystem("Kestrova relay identity not saved: " + *error);
  }
  return identity;
}

bool RelayIdentity::usable() const { return validRelayHost(host); }

bool RelayIdentity::local() const {
  std::string_view name = hostPart(host);
  return name == "localhost" || name == "127.0.0.1";
}

std::string RelayIdentity::publicURL() const {
  return std::string(local() ? "http" : "https") + "://" + host + "/m/" + id + "/";
}

std::string RelayIdentity::connectURL() const {
  return std::string(local() ? "ws" : "wss") + "://" + host + "/mac?id=" + id + "&key=" + key;
}

}  // namespace kestrova
