/*
 * Restores a stored relay identity or makes a fresh one, then derives two addresses from it. Both
 * URL methods read the fields load fills, and both ask local() whether to use the plain or the TLS
 * scheme. Only the connect URL carries the key; the public one shows just the id.
 */
#include "reach/relay_identity.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "base/json_members.h"
#include "base/secret_file.h"
#include "base/text.h"

namespace kestrova {
namespace {

// Letters and digits that cannot be mistaken for each other when read aloud
// or typed: no i, l, o, 0 or 1.
constexpr std::string_view kIdAlphabet = "abcdefghjkmnpqrstuvwxyz23456789";

}  // namespace

RelayIdentity RelayIdentity::load(const std::string& folder, const std::string& defaultHost,
                                  const RandomSource& random) {
  RelayIdentity identity;
  identity.host = defaultHost;
  const std::string path = folder + "/relay.json";
  ReadResult read = readWholeFile(path);
  if (read.status == ReadResult::Status::Read) {
    boost::system::error_code ec;
    auto value = boost::json::parse(read.content, ec);
    // A file that fails to parse, or lacks either string, falls through to a new identity, which
    // changes the public link.
    if (!ec && value.is_object()) {
      const auto& o = value.as_object();
      auto id = member::string(o, "id");
      auto key = member::string(o, "key");
      if (id && key) {
        identity.id = std::move(*id);
        identity.key = std::move(*key);
        if (auto host = member::string(o, "host"); host && !host->empty()) {
          identity.host = std::move(*host);
        }
        return identity;
      }
    }
  }
  unsigned char bytes[12];
  random(bytes, sizeof bytes);
  // The alphabet has 31 characters, so byte 33 gives index 2, 'c'; twelve bytes make a
  // twelve-character id.
  for (unsigned char b : bytes) identity.id.push_back(kIdAlphabet[b % kIdAlphabet.size()]);
  identity.key = randomToken(random);
  // The host is not stored, so later loads keep following defaultHost unless the file gains its
  // own.
  boost::json::object file{{"id", identity.id}, {"key", identity.key}};
  std::string text = "{\n  \"id\" : " + boost::json::serialize(file["id"]) +
                     ",\n  \"key\" : " + boost::json::serialize(file["key"]) + "\n}";
  (void)writeSecretFile(path, text);
  return identity;
}

bool RelayIdentity::local() const {
  // Matching the prefix lets a host with a port, such as localhost:8080, count as local.
  return startsWith(host, "localhost") || startsWith(host, "127.0.0.1");
}

std::string RelayIdentity::publicURL() const {
  return std::string(local() ? "http" : "https") + "://" + host + "/m/" + id + "/";
}

std::string RelayIdentity::connectURL() const {
  return std::string(local() ? "ws" : "wss") + "://" + host + "/mac?id=" + id + "&key=" + key;
}

}  // namespace kestrova
