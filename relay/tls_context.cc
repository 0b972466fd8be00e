/*
 * Builds a server-side TLS context and returns it, or an error text in its place. Certificate and
 * key are loaded only while the error code is clear, so the first failure is the one reported.
 * OpenSSL calls selectHttp11 later, during the handshakes of connections made from the context.
 */
#include "relay/tls_context.h"

#include <openssl/ssl.h>

namespace kestrova::relay {
namespace {

int selectHttp11(SSL*, const unsigned char** out, unsigned char* outLength, const unsigned char* in,
                 unsigned int inLength, void*) {
  // ALPN wire form: a length byte, 8, then the 8 characters of the name. Static because the chosen
  // pointer refers into this array after the return.
  static const unsigned char kOurs[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  unsigned char* chosen = nullptr;
  // A client whose offer lacks http/1.1 has its handshake ended. A client that sends no ALPN at
  // all does not reach this callback.
  if (SSL_select_next_proto(&chosen, outLength, kOurs, sizeof kOurs, in, inLength) != OPENSSL_NPN_NEGOTIATED)
    return SSL_TLSEXT_ERR_ALERT_FATAL;
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

}  // namespace

TlsLoad loadTlsContext(const std::string& certFile, const std::string& keyFile) {
  namespace ssl = boost::asio::ssl;
  TlsLoad load;
  auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
  boost::system::error_code ec;
  context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                           ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use,
                       ec);
  SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
  // Idle phones give their record buffers back to the pool.
  SSL_CTX_set_mode(context->native_handle(), SSL_MODE_RELEASE_BUFFERS);
  if (!ec) context->use_certificate_chain_file(certFile, ec);
  if (!ec) context->use_private_key_file(keyFile, ssl::context::pem, ec);
  if (!ec && SSL_CTX_check_private_key(context->native_handle()) != 1)
    ec = boost::asio::error::invalid_argument;
  if (ec) {
    load.error = ec.message();
    return load;
  }
  SSL_CTX_set_alpn_select_cb(context->native_handle(), selectHttp11, nullptr);
  load.context = std::move(context);
  return load;
}

}  // namespace kestrova::relay
