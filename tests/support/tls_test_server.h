#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrova::test {

// An HTTPS server on 127.0.0.1 and an ephemeral port, on a thread of its
// own, for clients under test. Each connection's request head goes to
// `respond`; the bytes it returns are written as they are (status line,
// headers, body) and the connection is closed. `std::nullopt` keeps the
// connection open without a word until the server goes, for time-outs.
// HTTP/1.1 only: it offers no ALPN.
class TlsTestServer {
 public:
  using Respond = std::function<std::optional<std::string>(const std::string& head)>;

  TlsTestServer(const std::string& certificatePem, const std::string& privateKeyPem,
                Respond respond);
  ~TlsTestServer();
  TlsTestServer(const TlsTestServer&) = delete;
  TlsTestServer& operator=(const TlsTestServer&) = delete;

  std::uint16_t port() const;
  // Request heads read so far (connections whose TLS handshake failed
  // never get this far).
  int requests() const { return requests_.load(); }

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::atomic<int> requests_{0};
};

// A whole answer: status line, Content-Length, Connection: close, body.
std::string httpAnswer(const std::string& status, const std::string& body,
                       const std::string& extraHeaders = {});

}  // namespace kestrova::test
