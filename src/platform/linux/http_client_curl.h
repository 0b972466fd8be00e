#pragma once

#include <memory>
#include <string>

#include "notify/http_client.h"

namespace kestrova {

// HTTP(S) over libcurl's multi interface on one thread of its own: HTTP/2
// when the server offers it over TLS, peer and host always verified, no
// cookies, no cache, and no headers beyond the caller's except Host and
// Accept (no Content-Type, no "Expect: 100-continue").
//
// Destroying the client stops its thread and waits for it. Requests still
// running or waiting then end with done(0, "", "the HTTP client stopped"),
// posted to their sequences like any answer; a caller that is gone by then
// drops it through its own weak reference.
class CurlHttpClient final : public HttpClient {
 public:
  // `caFile`: a PEM file of trusted roots used instead of the system's
  // store (tests); empty: the system's store.
  explicit CurlHttpClient(std::string caFile = {});
  ~CurlHttpClient() override;
  CurlHttpClient(const CurlHttpClient&) = delete;
  CurlHttpClient& operator=(const CurlHttpClient&) = delete;

  void request(std::string method, std::string url, std::vector<HttpHeader> headers,
               std::string body, Duration timeout, std::shared_ptr<Sequence> reply, Done done,
               HttpOptions options = {}) override;

 private:
  struct Worker;
  std::unique_ptr<Worker> worker_;
};

}  // namespace kestrova
