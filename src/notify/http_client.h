#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/sequence.h"

namespace kestrova {

struct HttpHeader {
  std::string name;
  std::string value;
};

// What one request may do beyond the plain fetch of its URL.
struct HttpOptions {
  // Schemes allowed for the URL and for every redirect target, lower case.
  std::vector<std::string> schemes = {"https"};
  // Redirects followed; 0 hands a 3xx answer back as it is.
  long maxRedirects = 0;
  // A larger body is an error, never a body cut short, unless
  // `truncateBody`: then the first `maxBody` bytes are kept and the rest is
  // read and dropped (for answers whose status alone decides).
  std::size_t maxBody = 64 * 1024;
  bool truncateBody = false;
  // An answer that came over another HTTP version than 2 is an error (a
  // transport failure to the caller).
  bool requireHttp2 = false;
  // "host:port:address:port" entries that send a connection for host:port
  // elsewhere (curl's CONNECT_TO). For tests only: the production URL and
  // the certificate's name check run against a server on loopback.
  std::vector<std::string> connectTo;
};

// Outbound HTTP(S) for the update check and, later, the push senders.
// `request` may be called from any thread. `done` runs once, on `reply`:
// with the status and the whole body when an answer came (any status), or
// with `error` set and an empty body when none did (no connection, TLS
// failure, time-out, a body over the limit, a refused redirect, a URL that
// is not absolute or uses a scheme not allowed).
class HttpClient {
 public:
  using Done = std::function<void(long status, std::string body, std::optional<std::string> error)>;

  virtual ~HttpClient() = default;
  virtual void request(std::string method, std::string url, std::vector<HttpHeader> headers,
                       std::string body, Duration timeout, std::shared_ptr<Sequence> reply,
                       Done done, HttpOptions options = {}) = 0;
};

}  // namespace kestrova
