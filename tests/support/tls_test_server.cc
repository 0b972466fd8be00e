/*
 * Runs one accept loop and its connections as asynchronous steps on a single thread. `accept`
 * hands a socket to `serve` and waits for the next; `serve` goes through handshake, request head,
 * `respond` and answer, and drops the connection if an earlier step fails. Since the handlers
 * share that thread, `silent` needs no lock, but `respond` runs there too and not on the test's
 * thread.
 */
#include "tests/support/tls_test_server.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <thread>
#include <vector>

namespace kestrova::test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct TlsTestServer::State {
  // Declared first so that it is destroyed last: the acceptor and the silent streams use it.
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  Respond respond;
  std::atomic<int>* requests = nullptr;
  // Connections told to stay silent, kept open until the server goes.
  std::vector<std::shared_ptr<asio::ssl::stream<tcp::socket>>> silent;
  std::thread thread;

  void accept() {
    acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      if (ec) return;
      serve(std::make_shared<asio::ssl::stream<tcp::socket>>(std::move(socket), tls));
      accept();
    });
  }

  void serve(std::shared_ptr<asio::ssl::stream<tcp::socket>> stream) {
    stream->async_handshake(asio::ssl::stream_base::server, [this, stream](auto ec) {
      if (ec) return;
      auto buffer = std::make_shared<std::string>();
      asio::async_read_until(
          *stream, asio::dynamic_buffer(*buffer), "\r\n\r\n",
          [this, stream, buffer](boost::system::error_code ec, std::size_t headEnd) {
            if (ec) return;
            ++*requests;
            // `headEnd` counts through the blank line; body bytes that were read along with the
            // head are cut off.
            auto answer = respond(buffer->substr(0, headEnd));
            if (!answer) {
              silent.push_back(stream);
              return;
            }
            // The text must live until the write completes, hence its capture in the handler.
            auto text = std::make_shared<std::string>(std::move(*answer));
            asio::async_write(*stream, asio::buffer(*text),
                              [stream, text](boost::system::error_code, std::size_t) {
                                boost::system::error_code ignored;
                                stream->lowest_layer().shutdown(tcp::socket::shutdown_both,
                                                                ignored);
                                stream->lowest_layer().close(ignored);
                              });
          });
    });
  }
};

TlsTestServer::TlsTestServer(const std::string& certificatePem, const std::string& privateKeyPem,
                             Respond respond)
    : state_(std::make_unique<State>()) {
  state_->respond = std::move(respond);
  state_->requests = &requests_;
  state_->tls.use_certificate_chain(asio::buffer(certificatePem));
  state_->tls.use_private_key(asio::buffer(privateKeyPem), asio::ssl::context::pem);
  tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
  state_->acceptor.open(at.protocol());
  state_->acceptor.bind(at);
  state_->acceptor.listen();
  // One accept must be pending before the thread starts, since run() returns at once when it has
  // no work.
  state_->accept();
  state_->thread = std::thread([s = state_.get()] { s->io.run(); });
}

TlsTestServer::~TlsTestServer() {
  // After the join no handler can still use `State` or `requests_` while they are destroyed.
  state_->io.stop();
  state_->thread.join();
}

std::uint16_t TlsTestServer::port() const { return state_->acceptor.local_endpoint().port(); }

std::string httpAnswer(const std::string& status, const std::string& body,
                       const std::string& extraHeaders) {
  // Each line in `extraHeaders` must bring its own CR LF, as the blank line follows directly.
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
}

}  // namespace kestrova::test
