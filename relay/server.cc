/*
 * Runs the relay's process: it listens, starts an `Incoming` for each accepted socket, and keeps
 * the certificates, allow list and pins in step with their files. `serve` builds the server and
 * runs the io_context; `start` loads the certificate before any listener opens, because a TLS
 * connection needs the context at once. From then on the work happens in handlers that arm
 * themselves again, for accepts and for the certificate check each minute. `stop` sets `stopping`,
 * which they test, and ends the loop once the computers have closed or three seconds have passed.
 */
#include "relay/server.h"

#include <sys/stat.h>

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/log.h"
#include "base/secret_file.h"
#include "relay/incoming.h"
#include "relay/server_state.h"
#include "relay/tls_context.h"

namespace kestrova::relay {
namespace net {

void say(const std::string& line) { logSystem("kestrova-relay: " + line); }

FileStamp stampOf(const std::string& path) {
  struct stat info {};
  // A file that cannot be examined gives the empty stamp, so its appearing or vanishing also shows
  // as a change.
  if (::stat(path.c_str(), &info) != 0) return {};
  return FileStamp{true, info.st_ino, info.st_size,
                   static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

Slot::Slot(Server& server) : server_(server) { ++server_.connections; }
// Goes through `connectionClosed` rather than lowering the count directly, since that also wakes
// listeners paused at the limit.
Slot::~Slot() { server_.connectionClosed(); }
bool Server::listen(const ListenAddress& address) {
  error_code ec;
  auto ip = asio::ip::make_address(address.host, ec);
  if (ec) {
    say("not an address to listen on: " + address.host);
    return false;
  }
  auto listener = std::make_unique<Listener>(io);
  tcp::endpoint endpoint(ip, address.port);
  tcp::acceptor& acceptor = listener->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  // Each step runs only while `ec` is clear, so the first error is the one logged. Address reuse
  // lets a restarted relay bind while old connections linger.
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec && ip.is_v6()) acceptor.set_option(asio::ip::v6_only(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    say("could not listen on " + address.host + ":" + std::to_string(address.port) + ": " + ec.message());
    return false;
  }
  // Asked of the socket, because with port 0 the system chooses the port.
  auto local = acceptor.local_endpoint(ec);
  std::string shown = ip.is_v6() ? "[" + ip.to_string() + "]" : ip.to_string();
  say("listening on " + shown + ":" + std::to_string(local.port()));
  // The pending accept keeps a reference to the listener. It lives on the heap, so moving its
  // pointer into the vector leaves it in place.
  accept(*listener);
  listeners_.push_back(std::move(listener));
  return true;
}

void Server::accept(Listener& listener) {
  if (stopping) return;
  // No accept is armed at the limit; `connectionClosed` clears `paused` and calls this again when
  // a slot frees up.
  if (connections >= kMaxConnections) {
    listener.paused = true;
    return;
  }
  listener.acceptor.async_accept([this, &listener](error_code ec, tcp::socket socket) {
    if (stopping || ec == asio::error::operation_aborted) return;
    if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
        ec.value() == ENFILE) {
      // Out of descriptors: wait for some to be closed.
      listener.retry.expires_after(std::chrono::seconds(1));
      listener.retry.async_wait([this, &listener](error_code e) {
        if (!e) accept(listener);
      });
      return;
    }
    // Other errors concern one connection only, so the listener carries on.
    if (!ec) startConnection(std::move(socket));
    accept(listener);
  });
}

void Server::startConnection(tcp::socket socket) {
  error_code ec;
  auto peer = socket.remote_endpoint(ec);
  // The peer may already have gone; returning closes the socket.
  if (ec) return;
  socket.set_option(tcp::no_delay(true), ec);
  if (options.plain) {
    std::make_shared<Incoming<PlainStream>>(*this, PlainStream(std::move(socket)), nullptr, peer.address())->start();
  } else {
    // Nothing here keeps the object, so it has to stay alive through its own handlers. It gets the
    // context along, as `tls` may be replaced by a reload.
    std::make_shared<Incoming<TlsStream>>(*this, TlsStream(std::move(socket), *tls), tls, peer.address())->start();
  }
}

void Server::refreshFiles() {
  FileStamp allow = stampOf(options.allowPath());
  if (!(allow == allowStamp_)) {
    // Noted before the read, so an edit made during it shows up at the next call. After a failed
    // read the old list stays until the file changes again.
    allowStamp_ = allow;
    ReadResult file = readWholeFile(options.allowPath());
    if (file.status == ReadResult::Status::Failed) {
      say("could not read " + options.allowPath() + ": " + file.error);
    } else {
      // A missing file is not a failed read: it comes through here and replaces the list too.
      auto ids = parseAllowList(file.content);
      say("allowed computers: " + std::to_string(ids.size()));
      registry.setAllowed(std::move(ids));
    }
  }
  FileStamp pins = stampOf(options.pinsPath());
  // Pins written by `registerComputer` change this stamp as well, so the next call reads them
  // back.
  if (!(pins == pinsStamp_)) {
    PinsRead read = readPins(options.pinsPath());
    if (read.error) {
      say("could not read pins, keeping the ones known: " + *read.error);
    } else {
      registry.setPins(std::move(read.pins));
    }
    pinsStamp_ = pins;
  }
}

void Server::reloadCertificates(bool always) {
  if (options.plain) return;
  FileStamp cert = stampOf(options.cert), key = stampOf(options.key);
  if (!always && cert == certStamp_ && key == keyStamp_) return;
  // Noted before loading, so a pair that does not load is reported once and not every minute. If
  // the certificate is replaced before its key, the key's change brings another try.
  certStamp_ = cert;
  keyStamp_ = key;
  TlsLoad load = loadTlsContext(options.cert, options.key);
  if (!load.context) {
    say("certificates not reloaded, keeping the old ones: " + load.error);
    return;
  }
  // Only connections accepted from now on use the new context.
  tls = std::move(load.context);
  say("certificates reloaded");
}

void Server::watchCertificates() {
  certTimer_.expires_after(std::chrono::seconds(60));
  certTimer_.async_wait([this](error_code ec) {
    if (ec || stopping) return;
    reloadCertificates(false);
    watchCertificates();
  });
}

void Server::waitForSignals() {
  signals_.async_wait([this](error_code ec, int) {
    if (!ec) stop();
  });
  reload_.async_wait([this](error_code ec, int) {
    if (ec || stopping) return;
    reloadCertificates(true);
    waitForSignals();
  });
}

void Server::stop() {
  say("stopping");
  stopping = true;
  for (auto& listener : listeners_) {
    error_code ignored;
    listener->acceptor.close(ignored);
    listener->retry.cancel();
  }
  certTimer_.cancel();
  reload_.cancel();
  // A copy, since closing a computer may remove its entry from the map during the loop.
  auto closers = computerClosers;
  // Set before the first close, because `computerClosedForStop` counts it down and ends the loop
  // at zero. With no computers nothing would count down, hence the post below.
  closesPending_ = closers.size();
  if (closers.empty()) asio::post(io, [this] { io.stop(); });
  for (auto& [link, close] : closers) close();
  // The close handshakes get a moment; then the process ends regardless.
  stopTimer_.expires_after(std::chrono::seconds(3));
  stopTimer_.async_wait([this](error_code) { io.stop(); });
}

bool Server::start() {
  if (!options.plain) {
    TlsLoad load = loadTlsContext(options.cert, options.key);
    if (!load.context) {
      say("could not load the certificate and key: " + load.error);
      return false;
    }
    tls = std::move(load.context);
    certStamp_ = stampOf(options.cert);
    keyStamp_ = stampOf(options.key);
  }
  // Marks the pins given to the constructor as current, so `refreshFiles` does not read them
  // again. The allow list has no stamp yet and is read if its file exists.
  pinsStamp_ = stampOf(options.pinsPath());
  refreshFiles();
  std::vector<ListenAddress> addresses = options.listen;
  if (addresses.empty()) addresses = {{"0.0.0.0", 443}, {"::", 443}};
  // One address that fails stops the whole start.
  for (const ListenAddress& address : addresses)
    if (!listen(address)) return false;
  watchCertificates();
  waitForSignals();
  return true;
}

}  // namespace net

int serve(const Options& options, Pins pins) {
  boost::asio::io_context io(1);
  net::Server server(io, options, std::move(pins));
  net::say("started");
  if (!server.start()) return 1;
  // Returns once `io.stop()` is called; until then the armed signal waits keep it running.
  io.run();
  net::say("stopped");
  // Handlers still queued own sessions that refer to the server; the
  // process ends here rather than unwinding them in an order asio forbids.
  std::fflush(stderr);
  // `_Exit` does not flush stdio, which is why `stderr` is flushed first.
  std::_Exit(0);
}

}  // namespace kestrova::relay
