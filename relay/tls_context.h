#pragma once

#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <string>

namespace kestrova::relay {

struct TlsLoad {
  std::shared_ptr<boost::asio::ssl::context> context;  // none on failure
  std::string error;
};

// A server context from a PEM certificate chain and key: TLS 1.2 and newer,
// ALPN "http/1.1" only.
TlsLoad loadTlsContext(const std::string& certFile, const std::string& keyFile);

}  // namespace kestrova::relay
