/*
 * Carries byte streams over TCP with Boost.Asio: connections go out in plain TCP, and a listener
 * accepts either plain TCP or server-side TLS. Each connection and each listener does its socket
 * work on a strand of its own, so most of its state needs no lock; the few values reached from
 * other threads are atomic or guarded by a mutex. Nothing connects, handshakes or accepts until
 * `start`, and receives and sends asked for earlier are held until the connection is ready.
 * Connection results are posted to the queue given to `start`, while accepted connections are
 * handed over on the io_context. A started connection keeps itself alive, so its user has to end
 * it with `cancel` or `finish`.
 */
#include "platform/linux/transport_asio.h"

#include <algorithm>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <deque>
#include <mutex>
#include <vector>

namespace kestrova {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;
using TcpSocket = tcp::socket;
using TlsStream = ssl::stream<tcp::socket>;

// An IPv4-mapped address from an IPv6 socket is not `is_v4()`, so it is passed on as its 16 IPv6
// bytes.
Endpoint toEndpoint(const tcp::endpoint& ep) {
  auto address = ep.address();
  if (address.is_v4()) return Endpoint::ipv4(address.to_v4().to_bytes(), ep.port());
  return Endpoint::ipv6(address.to_v6().to_bytes(), ep.port());
}

NetError toError(const boost::system::error_code& ec) { return NetError{ec.message()}; }

// What a TLS read asks for when the socket itself holds less; the stream
// keeps record buffers of its own besides.
constexpr std::size_t kTlsReadBytes = 8192;

// These overloads let the shared template code reach the TCP socket under either stream type, for
// closing, options, addresses and the count of waiting bytes.
tcp::socket& lowest(TcpSocket& s) { return s; }
tcp::socket& lowest(TlsStream& s) { return s.next_layer(); }

// One connection over `Stream` (plain TCP or TLS over TCP). All socket work
// happens on `strand_`; completions go to the queue given to `start`.
template <typename Stream>
class AsioConnection final : public Connection,
                             public std::enable_shared_from_this<AsioConnection<Stream>> {
 public:
  // `tlsContext` is the context a TLS stream was made from, kept for as long
  // as the connection lives: the listener may move on to a renewed one.
  AsioConnection(Strand strand, std::unique_ptr<Stream> stream, Endpoint remote,
                 std::shared_ptr<const void> tlsContext = nullptr)
      : strand_(std::move(strand)),
        stream_(std::move(stream)),
        remote_(std::move(remote)),
        tlsContext_(std::move(tlsContext)) {}

  // An outgoing connection: `start` resolves `host` and connects first.
  AsioConnection(Strand strand, std::unique_ptr<Stream> stream, std::string host,
                 std::uint16_t port)
      : strand_(strand),
        stream_(std::move(stream)),
        remote_(Endpoint::parse(host, port)),
        resolver_(std::make_unique<tcp::resolver>(strand)),
        host_(std::move(host)) {}

  // Callable from any thread, since the work is dispatched to the strand. A second call has no
  // effect. The object must already be owned by a shared_ptr, because shared_from_this is used
  // here and in the other operations.
  void start(std::shared_ptr<Sequence> queue, StateHandler onState) override {
    auto self = this->shared_from_this();
    asio::dispatch(strand_, [self, queue = std::move(queue), onState = std::move(onState)] {
      if (self->started_) return;
      self->started_ = true;
      self->queue_ = queue;
      self->onState_ = onState;
      self->keepAlive_ = self;
      if (self->cancelled_) {
        self->deliverState(ConnectionState::Cancelled, std::nullopt);
        return;
      }
      if (self->resolver_) {
        self->connectOut();
        return;
      }
      self->handshake();
    });
  }

  // Ends the connection once the queued writes are done. After send A, send B, finish: A's
  // completion starts B, and B's completion finds the queue empty in writeNext, which then
  // cancels. With nothing queued it cancels at once.
  void finish() override {
    auto self = this->shared_from_this();
    asio::dispatch(strand_, [self] {
      self->finishing_ = true;
      if (self->writes_.empty() && !self->writing_) self->cancel();
    });
  }

  void receive(std::size_t, std::size_t maximum, ReceiveHandler done) override {
    auto self = this->shared_from_this();
    asio::dispatch(strand_, [self, maximum, done = std::move(done)]() mutable {
      // Before the connection is ready the receive is parked in `waiting_`. After a cancel or
      // failure it goes straight to doReceive, which answers "connection closed" rather than
      // leaving the caller waiting.
      if (!self->ready_ && !self->cancelled_ && !self->failed_) {
        self->waiting_.push_back([self, maximum, done = std::move(done)]() mutable {
          self->doReceive(maximum, std::move(done));
        });
        return;
      }
      self->doReceive(maximum, std::move(done));
    });
  }

  void send(Bytes content, SendHandler done) override {
    auto self = this->shared_from_this();
    asio::dispatch(strand_, [self, content = std::move(content), done = std::move(done)]() mutable {
      self->writes_.push_back({std::move(content), std::move(done)});
      // A write in flight stays at the front of the deque until it completes, so a size of 1 means
      // that nothing is being written. With A in flight, adding B makes the size 2, and A's
      // completion handler starts B. Writes queued before readiness are started by becomeReady.
      if (self->writes_.size() == 1 && (self->ready_ || self->cancelled_ || self->failed_)) {
        self->writeNext();
      }
    });
  }

  void cancel() override {
    // The exchange lets one caller through, so repeated or concurrent calls close the socket once.
    // The flag is visible to isCancelled() at once, before the strand gets to the closing below.
    if (cancelled_.exchange(true)) return;
    auto self = this->shared_from_this();
    asio::dispatch(strand_, [self] {
      // Errors are ignored because the socket may not be connected or even open yet. Closing it
      // makes pending socket operations complete with an error, which runs their handlers and
      // releases the references they hold.
      boost::system::error_code ignored;
      lowest(*self->stream_).shutdown(tcp::socket::shutdown_both, ignored);
      lowest(*self->stream_).close(ignored);
      if (self->resolver_) self->resolver_->cancel();
      if (!self->started_) return;
      self->deliverState(ConnectionState::Cancelled, std::nullopt);
      self->flushWaiting();
      // Writes already in flight complete with an error; queued ones fail now.
      if (!self->writing_) self->writeNext();
      // Comes last: this drops the connection's reference to itself, and from here the captured
      // `self` and outside owners keep it alive.
      self->keepAlive_.reset();
    });
  }

  bool isCancelled() const override { return cancelled_.load(); }
  Endpoint remote() const override { return remote_; }
  Endpoint local() const override {
    std::lock_guard<std::mutex> guard(localLock_);
    return local_;
  }

 private:
  struct Write {
    Bytes bytes;
    SendHandler done;
  };

  // Resolves, connects, then joins the path of accepted connections at handshake(). The port is
  // taken from `remote_`, the name from `host_`.
  void connectOut() {
    auto self = this->shared_from_this();
    resolver_->async_resolve(
        host_, std::to_string(remote_.port),
        asio::bind_executor(strand_, [self](boost::system::error_code ec,
                                            tcp::resolver::results_type results) {
          // cancel() may have closed the socket while the name was being resolved. Going on would
          // make async_connect open it again, after Cancelled was reported.
          if (self->cancelled_) return;
          if (ec) {
            self->fail(ec);
            return;
          }
          // Tries the resolved addresses in turn until one accepts, so an unreachable first
          // address is no failure as long as a later one works.
          asio::async_connect(
              lowest(*self->stream_), results,
              asio::bind_executor(self->strand_, [self](boost::system::error_code ec,
                                                        const tcp::endpoint&) {
                if (self->cancelled_) return;
                if (ec) {
                  self->fail(ec);
                  return;
                }
                boost::system::error_code ignored;
                // Turns off Nagle's algorithm so small writes go out without delay. A failure here
                // costs only latency, so it is ignored.
                lowest(*self->stream_).set_option(tcp::no_delay(true), ignored);
                self->handshake();
              }));
        }));
  }

  void handshake() {
    // Chosen at compile time because a plain socket has no async_handshake. The TLS branch takes
    // the server's role, so it fits accepted connections only.
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      auto self = this->shared_from_this();
      stream_->async_handshake(ssl::stream_base::server,
                               asio::bind_executor(strand_, [self](boost::system::error_code ec) {
                                 if (ec) {
                                   self->fail(ec);
                                   return;
                                 }
                                 self->becomeReady();
                               }));
    } else {
      becomeReady();
    }
  }

  // The order matters: `ready_` is set before parked receives run, and the local address is stored
  // before Ready is posted, so a state handler can already call local(). Ready is posted ahead of
  // the results of parked receives and queued writes.
  void becomeReady() {
    if (cancelled_) return;
    ready_ = true;
    boost::system::error_code ignored;
    const auto here = lowest(*stream_).local_endpoint(ignored);
    if (!ignored) {
      std::lock_guard<std::mutex> guard(localLock_);
      local_ = toEndpoint(here);
    }
    deliverState(ConnectionState::Ready, std::nullopt);
    flushWaiting();
    if (!writes_.empty() && !writing_) writeNext();
  }

  void fail(const boost::system::error_code& ec) {
    // Reports Failed at most once, and not after a cancel, whose aborted operations also arrive
    // here as errors. The socket stays open and `keepAlive_` stays set until cancel() runs.
    if (failed_ || cancelled_) return;
    failed_ = true;
    deliverState(ConnectionState::Failed, toError(ec));
    flushWaiting();
    if (!writing_) writeNext();
  }

  void flushWaiting() {
    // The list is moved out first, so an operation that runs here cannot disturb the vector being
    // walked.
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& op : waiting) op();
  }

  void doReceive(std::size_t maximum, ReceiveHandler done) {
    if (cancelled_ || failed_) {
      deliver([done = std::move(done)] { done({}, false, NetError{"connection closed"}); });
      return;
    }
    // An idle connection holds no read buffer: wait until the socket is
    // readable, then size the buffer by what has arrived. A TLS stream may
    // already hold records read from the socket, where a wait would not see
    // them, so it reads at once.
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      readAvailable(maximum, std::move(done));
      return;
    }
    auto self = this->shared_from_this();
    lowest(*stream_).async_wait(
        tcp::socket::wait_read,
        asio::bind_executor(
            strand_, [self, maximum, done = std::move(done)](boost::system::error_code ec) mutable {
              // A cancel during the wait arrives here as an aborted operation, so the caller still
              // gets an answer.
              if (ec) {
                self->deliver(
                    [done = std::move(done), error = toError(ec)] { done({}, false, error); });
                return;
              }
              self->readAvailable(maximum, std::move(done));
            }));
  }

  // Issues one read for whatever is there. `maximum` must be at least 1, because std::clamp needs
  // its lower bound not to exceed the upper one.
  void readAvailable(std::size_t maximum, ReceiveHandler done) {
    // Checked again because the connection may have been cancelled between the socket becoming
    // readable and this handler running.
    if (cancelled_ || failed_) {
      deliver([done = std::move(done)] { done({}, false, NetError{"connection closed"}); });
      return;
    }
    boost::system::error_code ignored;
    std::size_t ready = lowest(*stream_).available(ignored);
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      ready = std::max<std::size_t>(ready, kTlsReadBytes);
    }
    // With a maximum of 65536, 300 waiting bytes give a 300-byte buffer on plain TCP and 8192 on
    // TLS; a maximum of 4096 would cut the latter to 4096. The lower bound of 1 matters when the
    // peer has closed: the socket is readable with 0 bytes available, and an empty buffer would
    // complete without reporting the end. The shared pointer keeps the bytes in place until the
    // read completes.
    auto buffer = std::make_shared<Bytes>(std::clamp<std::size_t>(ready, 1, maximum), '\0');
    auto self = this->shared_from_this();
    stream_->async_read_some(
        asio::buffer(buffer->data(), buffer->size()),
        asio::bind_executor(strand_, [self, buffer, done = std::move(done)](
                                         boost::system::error_code ec, std::size_t n) mutable {
          buffer->resize(n);
          // A TLS peer that drops the TCP connection without a closing alert gives
          // stream_truncated. It is reported like a normal end of stream, with `ended` set and no
          // error.
          bool ended = ec == asio::error::eof || ec == ssl::error::stream_truncated;
          std::optional<NetError> error;
          if (ec && !ended) error = toError(ec);
          self->deliver([done = std::move(done), buffer, ended, error] {
            done(std::move(*buffer), ended, error);
          });
        }));
  }

  // Starts the write at the front of the queue, or settles what is left once the connection is
  // over. Call it only while `writing_` is false: async_write may take several partial writes, and
  // two at once would mix their bytes.
  void writeNext() {
    if (writes_.empty()) {
      if (finishing_ && !cancelled_) cancel();
      return;
    }
    if (cancelled_ || failed_) {
      // The queue is emptied before the handlers are posted, so each one is answered once. A write
      // without a handler is dropped silently.
      auto pending = std::move(writes_);
      writes_.clear();
      for (auto& w : pending) {
        if (w.done) deliver([done = std::move(w.done)] { done(NetError{"connection closed"}); });
      }
      return;
    }
    // The front element stays in the deque during the write because asio::buffer only points at
    // its bytes. Appending to a deque does not move existing elements, so send() may add more
    // meanwhile.
    writing_ = true;
    auto self = this->shared_from_this();
    asio::async_write(
        *stream_, asio::buffer(writes_.front().bytes),
        asio::bind_executor(strand_, [self](boost::system::error_code ec, std::size_t) {
          self->writing_ = false;
          Write w = std::move(self->writes_.front());
          self->writes_.pop_front();
          std::optional<NetError> error;
          if (ec) error = toError(ec);
          if (w.done) {
            self->deliver([done = std::move(w.done), error] { done(error); });
          }
          self->writeNext();
        }));
  }

  void deliverState(ConnectionState state, std::optional<NetError> error) {
    if (!onState_) return;
    auto handler = onState_;
    deliver([handler, state, error] { handler(state, error); });
  }

  // There is no queue before `start`, and a task delivered then is dropped.
  void deliver(Task task) {
    if (queue_) queue_->post(std::move(task));
  }

  Strand strand_;
  std::unique_ptr<Stream> stream_;
  const Endpoint remote_;
  // Held as `const void` because only its lifetime matters here.
  const std::shared_ptr<const void> tlsContext_;
  // Guards `local_`, which is written on the strand and read by local() from any thread.
  mutable std::mutex localLock_;
  Endpoint local_;  // set once, when ready
  // Atomic because cancel() and isCancelled() touch it outside the strand.
  std::atomic<bool> cancelled_{false};
  // Strand-confined from here on.
  bool started_ = false;
  bool ready_ = false;
  bool failed_ = false;
  bool writing_ = false;
  bool finishing_ = false;
  std::unique_ptr<tcp::resolver> resolver_;  // outgoing connections only
  std::string host_;
  std::shared_ptr<Sequence> queue_;
  StateHandler onState_;
  // Receives asked for before the connection was ready, in order. becomeReady, fail and cancel run
  // them through flushWaiting.
  std::vector<std::function<void()>> waiting_;
  std::deque<Write> writes_;
  // A reference to itself, set by `start`, so that the connection lives on while idle even if
  // nobody else holds it. Reaching the end of the stream or failing does not clear it.
  std::shared_ptr<AsioConnection> keepAlive_;
};

std::shared_ptr<ssl::context> makeTlsContext(const TlsIdentity& identity,
                                             std::optional<NetError>& error);

// Accepts connections one at a time on its own strand and wraps each in a plain or TLS connection,
// depending on whether `tls_` is set. bind() comes first, then start(); replaceIdentity() may be
// called at any time from another thread.
class AsioListener final : public Listener, public std::enable_shared_from_this<AsioListener> {
 public:
  AsioListener(asio::io_context& context, std::shared_ptr<ssl::context> tls)
      : context_(context),
        strand_(asio::make_strand(context)),
        acceptor_(strand_),
        retry_(strand_),
        tls_(std::move(tls)) {}

  // Runs directly on the caller's thread, which works because listen() calls it before anyone else
  // has the listener. The first step that fails ends it with that step's error.
  std::optional<NetError> bind(const std::string& address, std::uint16_t port) {
    boost::system::error_code ec;
    auto ip = asio::ip::make_address(address, ec);
    if (ec) return NetError{"bad listen address " + address};
    tcp::endpoint ep(ip, port);
    if (acceptor_.open(ep.protocol(), ec); ec) return toError(ec);
    if (acceptor_.set_option(tcp::acceptor::reuse_address(true), ec); ec) return toError(ec);
    if (acceptor_.bind(ep, ec); ec) return toError(ec);
    if (acceptor_.listen(asio::socket_base::max_listen_connections, ec); ec) return toError(ec);
    // Read back from the socket, so that asking for port 0 yields the port the system picked. It
    // is not written again, so port() needs no lock.
    port_ = acceptor_.local_endpoint(ec).port();
    return std::nullopt;
  }

  void start(AcceptHandler onAccept, FailureHandler onFailure) override {
    auto self = shared_from_this();
    asio::dispatch(strand_,
                   [self, onAccept = std::move(onAccept), onFailure = std::move(onFailure)] {
                     self->onAccept_ = onAccept;
                     self->onFailure_ = onFailure;
                     self->acceptNext();
                   });
  }

  void cancel() override {
    auto self = shared_from_this();
    asio::dispatch(strand_, [self] {
      // The flag covers a retry or accept handler that was already queued when the acceptor and
      // the timer were cancelled: it sees the flag and does not accept again.
      self->stopped_ = true;
      boost::system::error_code ignored;
      self->acceptor_.close(ignored);
      self->retry_.cancel();
    });
  }

  std::uint16_t port() const override { return port_; }

  std::optional<NetError> replaceIdentity(std::shared_ptr<const TlsIdentity> identity) override {
    if (!identity) return NetError{"no TLS identity"};
    std::optional<NetError> error;
    // Built before the lock is taken, so parsing the PEM data does not hold up an accept. If it
    // fails, the current identity stays in use.
    auto context = makeTlsContext(*identity, error);
    if (!context) return error;
    std::lock_guard guard(tlsLock_);
    if (!tls_) return NetError{"not a TLS listener"};
    tls_ = std::move(context);
    return std::nullopt;
  }

 private:
  void acceptNext() {
    if (stopped_) return;
    auto self = shared_from_this();
    // Each connection gets a strand of its own.
    acceptor_.async_accept(
        asio::make_strand(context_),
        asio::bind_executor(strand_, [self](boost::system::error_code ec, tcp::socket socket) {
          self->accepted(ec, std::move(socket));
        }));
  }

  void accepted(boost::system::error_code ec, tcp::socket socket) {
    if (stopped_ || ec == asio::error::operation_aborted) return;
    if (ec) {
      // Running out of descriptors or a peer that gave up mid-accept is
      // temporary; try again shortly rather than stop listening for good.
      if (!reportedFailure_ && ec != asio::error::connection_aborted) {
        reportedFailure_ = true;
        if (onFailure_) onFailure_(toError(ec));
      }
      auto self = shared_from_this();
      retry_.expires_after(std::chrono::milliseconds(100));
      // The timer was made on `strand_`, so this handler runs there without an explicit binding. A
      // cancelled timer passes an error and the retry ends.
      retry_.async_wait([self](boost::system::error_code e) {
        if (!e) self->acceptNext();
      });
      return;
    }
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto peer = socket.remote_endpoint(ignored);
    // Takes the strand that acceptNext gave the socket, so the connection and its socket share one
    // executor. A fresh strand is made only if the executor is of another type.
    auto strand =
        Strand(socket.get_executor().target<Strand>() ? *socket.get_executor().target<Strand>()
                                                      : asio::make_strand(context_));
    std::shared_ptr<Connection> connection;
    std::shared_ptr<ssl::context> tls;
    {
      // Copies the pointer under the lock and releases it at once. This connection then keeps its
      // context even if replaceIdentity swaps in another during the handshake.
      std::lock_guard guard(tlsLock_);
      tls = tls_;
    }
    if (tls) {
      auto stream = std::make_unique<TlsStream>(std::move(socket), *tls);
      connection = std::make_shared<AsioConnection<TlsStream>>(strand, std::move(stream),
                                                               toEndpoint(peer), std::move(tls));
    } else {
      connection = std::make_shared<AsioConnection<TcpSocket>>(
          strand, std::make_unique<TcpSocket>(std::move(socket)), toEndpoint(peer));
    }
    // The accept handler may run long (it creates and starts a client), and
    // other connections should not wait for it.
    asio::post(context_, [onAccept = onAccept_, connection] { onAccept(connection); });
    // The next accept starts only now, so one is pending at a time, and it does not wait for the
    // posted handler.
    acceptNext();
  }

  asio::io_context& context_;
  Strand strand_;
  tcp::acceptor acceptor_;
  asio::steady_timer retry_;
  std::mutex tlsLock_;  // guards tls_, which a renewal replaces
  std::shared_ptr<ssl::context> tls_;
  AcceptHandler onAccept_;
  FailureHandler onFailure_;
  bool stopped_ = false;
  bool reportedFailure_ = false;
  std::uint16_t port_ = 0;
};

// An encrypted key is not loadable: OpenSSL's own callback would ask for
// its password on the terminal and hold the start-up.
int refusePassword(char*, int, int, void*) { return -1; }

// Phones speak HTTP/1.1 here; a client that offers only other protocols is
// answered without ALPN and served HTTP/1.1 all the same.
int selectHttp11(SSL*, const unsigned char** out, unsigned char* outLength,
                 const unsigned char* offered, unsigned int offeredLength, void*) {
  // ALPN's wire form: a length byte of 8, then the 8 characters. It is static because `*out` must
  // still point at valid bytes after this function returns.
  static const unsigned char kHttp11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  unsigned char* chosen = nullptr;
  unsigned char chosenLength = 0;
  if (SSL_select_next_proto(&chosen, &chosenLength, kHttp11, sizeof kHttp11, offered,
                            offeredLength) != OPENSSL_NPN_NEGOTIATED) {
    // A client offering only "h2" ends up here, and the handshake goes on without ALPN instead of
    // failing with an alert. One offering "h2" and "http/1.1" gets the latter.
    return SSL_TLSEXT_ERR_NOACK;
  }
  *out = chosen;
  *outLength = chosenLength;
  return SSL_TLSEXT_ERR_OK;
}

// Builds a server context for TLS 1.2 and later. Returns null with `error` set when the options,
// chain or key are refused; otherwise `error` is left as it was.
std::shared_ptr<ssl::context> makeTlsContext(const TlsIdentity& identity,
                                             std::optional<NetError>& error) {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
  boost::system::error_code ec;
  context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                           ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                           ssl::context::no_tlsv1_1 | ssl::context::single_dh_use,
                       ec);
  // Idle TLS connections give their record buffers back.
  SSL_CTX_set_mode(context->native_handle(), SSL_MODE_RELEASE_BUFFERS);
  // Has to be set before use_private_key below, which consults this callback for an encrypted key.
  SSL_CTX_set_default_passwd_cb(context->native_handle(), refusePassword);
  SSL_CTX_set_alpn_select_cb(context->native_handle(), selectHttp11, nullptr);
  // Each step runs only if the ones before it succeeded, so `ec` still holds the first error when
  // the message is made.
  if (!ec) {
    context->use_certificate_chain(asio::buffer(identity.certificateChainPem), ec);
  }
  if (!ec) {
    context->use_private_key(asio::buffer(identity.privateKeyPem), ssl::context::pem, ec);
  }
  if (ec) {
    error = NetError{"TLS identity: " + ec.message()};
    return nullptr;
  }
  return context;
}

}  // namespace

// Only creates the object; resolving and connecting begin with its start(), and failures are
// reported through the state handler. The socket is made on the same strand as the connection.
std::shared_ptr<Connection> AsioTransport::connect(const std::string& host, std::uint16_t port) {
  auto strand = asio::make_strand(context_);
  return std::make_shared<AsioConnection<TcpSocket>>(strand, std::make_unique<TcpSocket>(strand),
                                                     host, port);
}

// On success the port is already listening, but peers wait in the system's backlog until start()
// begins accepting. On failure it returns null with the reason in `error`, and dropping the
// listener closes its socket.
std::shared_ptr<Listener> AsioTransport::listen(const ListenOptions& options,
                                                std::optional<NetError>& error) {
  std::shared_ptr<ssl::context> tls;
  if (options.tls) {
    tls = makeTlsContext(*options.tls, error);
    if (!tls) return nullptr;
  }
  auto listener = std::make_shared<AsioListener>(context_, std::move(tls));
  if (auto failure = listener->bind(options.address, options.port)) {
    error = failure;
    return nullptr;
  }
  return listener;
}

}  // namespace kestrova
