#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

// The values the routes take from one request head. Header names are matched
// on the lower-cased line; values are taken as sent.
struct HttpRequest {
  std::string method;
  std::string target;      // path and query as sent
  std::string path = "/";  // percent-decoded; "/" when the target does not parse
  std::string queryK;      // first query item named "k"
  std::string host;        // last Host line, trimmed
  std::string webSocketKey;
  bool upgrade = false;               // some Upgrade line mentions websocket
  std::string cookieToken;            // from the last Cookie line holding velmorin=
  std::optional<std::string> kind;    // from the last User-Agent line
  std::optional<std::string> origin;  // from the last Origin line, trimmed

  // The device token: `k` when not empty, else the cookie's.
  const std::string& token() const { return queryK.empty() ? cookieToken : queryK; }
  // The first query item with this name, percent-decoded; "" when absent.
  std::string queryItem(std::string_view name) const;
};

// Parses a header block (request line and header lines, CR LF separated).
// Nothing when the request line has fewer than two words.
std::optional<HttpRequest> parseHttpRequest(std::string_view header);

// Whether a request may act for the device it carries the key of: it has no
// Origin (the phone app sends none), or its Origin is the host the request
// names (any scheme) or `relayOrigin` ("https://relay.host", may be empty).
// Any other page must not open the WebSocket or post with the device's cookie.
bool originAllowed(const HttpRequest& request, std::string_view relayOrigin);

// The device kind that a user agent names ("iPhone", "Android", "Linux PC"…).
std::string deviceKind(std::string_view userAgent);

// Percent-encodes everything but the characters allowed in a URL query.
std::string percentEncodeQuery(std::string_view text);

// The Sec-WebSocket-Accept value for a client's key.
std::string webSocketAccept(std::string_view key);

}  // namespace kestrova
