#pragma once

#include <memory>
#include <string>

#include "access/pairing.h"
#include "access/peer_address.h"
#include "server/transport.h"
#include "server/web_client.h"

namespace kestrova {

// The pair page and the two endpoints it talks to. Run on the connection's
// queue.
class PairEndpoints {
 public:
  explicit PairEndpoints(std::shared_ptr<Pairing> pairing) : pairing_(std::move(pairing)) {}

  // The pair page with the computer's name (HTML-escaped) in its heading.
  static Bytes page(const std::string& macName);

  // POST /pair: the guest's code and name become a request, or a 403 after a
  // second's pause. Wrong codes and open requests count against the
  // connection's remote address.
  void pair(const std::shared_ptr<WebClient>& client, const Bytes& body);
  // GET /pair/wait?id=…: answered when the owner decides, the request ends,
  // or within 25 seconds.
  void wait(const std::shared_ptr<WebClient>& client, const std::string& id);

  // The device's key as a cookie that scripts cannot read; `secure` when the
  // page came over TLS (directly or through the relay).
  static std::string cookieLine(const std::string& token, bool secure);
  // Drops a cookie whose key is no longer valid (a page cannot: it is HttpOnly).
  static std::string clearCookieLine();

 private:
  std::shared_ptr<Pairing> pairing_;
};

// The peer a connection counts as for pairing: its remote address. Streams
// of the relay's loopback listener all come from 127.0.0.1 and count as one.
PeerAddress peerAddress(const Endpoint& remote);

// Text escaped for HTML page text and attribute values.
std::string htmlEscape(std::string_view text);

}  // namespace kestrova
