/*
 * Plays the far end of a relay connection: an accept loop gives each socket a Session, which reads
 * the upgrade request, counts it, and either refuses it or completes the handshake and keeps
 * reading. Socket work runs on one io thread. Messages and closings pass to the test's thread
 * through fields guarded by the state's mutex, with `changed` waking the waiting calls. In the
 * other direction, `send` and `drop` post their work to the io thread. `nextComputer` must have
 * taken a connection before sending, reading or dropping does anything.
 */
#include "tests/support/scripted_relay.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrova::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {

// Declared early because State holds pointers to sessions, while Session's inline bodies need
// State complete.
struct Session;

}  // namespace

struct ScriptedRelay::State {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::atomic<int>* attempts = nullptr;
  // Zero accepts; another value is the HTTP status to refuse with. Atomic, as the test writes it
  // while the io thread reads it.
  std::atomic<int> refuse{0};

  // Guarded by `mutex`, with `changed` told of every change.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::shared_ptr<Session>> sessions;
  // Index in `sessions` of the next connection to hand out; nothing leaves that vector before the
  // destructor, so indexes hold.
  std::size_t taken = 0;
  std::shared_ptr<Session> current;

  std::thread thread;

  void accept();
};

namespace {

// One computer's connection. Socket work on the io thread; `received` and
// `ended` under the state's mutex.
struct Session : std::enable_shared_from_this<Session> {
  Session(tcp::socket socket, ScriptedRelay::State& state) : ws(std::move(socket)), state(state) {}

  // Reads the upgrade as plain HTTP below the WebSocket layer, so that it can be counted and
  // refused before any handshake. Each handler's `self` keeps the session alive while its
  // operation is pending.
  void readRequest() {
    auto self = shared_from_this();
    http::async_read(ws.next_layer(), buffer, request, [self](error_code ec, std::size_t) {
      if (ec) return;
      ++*self->state.attempts;
      if (int status = self->state.refuse.load()) {
        self->refuse(status);
        return;
      }
      // Sends each message as one frame instead of splitting it at the write buffer's size.
      self->ws.auto_fragment(false);
      // The request is already off the socket, so it is passed in; otherwise Beast would wait for
      // a second one.
      self->ws.async_accept(self->request, [self](error_code ec) {
        if (ec) return;
        {
          // Target and list entry change under one lock, so `nextComputer` never finds a session
          // without its target.
          std::lock_guard lock(self->state.mutex);
          self->target = std::string(self->request.target());
          self->state.sessions.push_back(self);
        }
        self->state.changed.notify_all();
        self->readNext();
      });
    });
  }

  void refuse(int status) {
    // Shared with the handler because the text must outlive the asynchronous write. Status 503
    // gives "HTTP/1.1 503 Service Unavailable".
    auto text = std::make_shared<std::string>(
        "HTTP/1.1 " + std::to_string(status) + " " +
        std::string(http::obsolete_reason(static_cast<http::status>(status))) +
        "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    auto self = shared_from_this();
    asio::async_write(ws.next_layer(), asio::buffer(*text), [self, text](error_code, std::size_t) {
      self->ws.next_layer().close();
    });
  }

  // Keeps one read pending until the connection fails or closes. Beast answers pings only as part
  // of a read, so this loop is needed even when no message is expected.
  void readNext() {
    auto self = shared_from_this();
    ws.async_read(incoming, [self](error_code ec, std::size_t) {
      {
        std::lock_guard lock(self->state.mutex);
        if (ec) {
          self->ended = true;
        } else {
          self->received.push_back({self->ws.got_binary(), beast::buffers_to_string(self->incoming.data())});
        }
      }
      self->state.changed.notify_all();
      // Reads append to the buffer; without this the next message would begin with the bytes of
      // this one.
      self->incoming.consume(self->incoming.size());
      if (!ec) self->readNext();
    });
  }

  // A stream allows one write at a time. The message being written stays at the front, so size 1
  // means the stream was idle; a second message makes it 2 and waits for the first one's
  // completion.
  void write(bool binary, Bytes data) {
    writes.emplace_back(binary, std::move(data));
    if (writes.size() == 1) writeNext();
  }

  void writeNext() {
    if (writes.empty()) return;
    ws.binary(writes.front().first);
    auto self = shared_from_this();
    // The buffer points into the front element, which stays in place while `write` appends to the
    // deque.
    ws.async_write(asio::buffer(writes.front().second), [self](error_code ec, std::size_t) {
      if (ec) {
        self->writes.clear();
        return;
      }
      self->writes.pop_front();
      self->writeNext();
    });
  }

  websocket::stream<beast::tcp_stream> ws;
  ScriptedRelay::State& state;
  beast::flat_buffer buffer;
  beast::flat_buffer incoming;
  http::request<http::empty_body> request;
  std::deque<std::pair<bool, Bytes>> writes;  // io thread only

  std::string target;
  std::deque<ScriptedRelay::Message> received;
  bool ended = false;
};

}  // namespace

// Each completion starts the next accept; an error ends the loop.
void ScriptedRelay::State::accept() {
  acceptor.async_accept([this](error_code ec, tcp::socket socket) {
    if (ec) return;
    socket.set_option(tcp::no_delay(true), ec);
    std::make_shared<Session>(std::move(socket), *this)->readRequest();
    accept();
  });
}

ScriptedRelay::ScriptedRelay() : state_(std::make_unique<State>()) {
  state_->attempts = &attempts_;
  tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
  state_->acceptor.open(at.protocol());
  state_->acceptor.bind(at);
  state_->acceptor.listen();
  // Queued before the thread starts, since `run` returns at once when it has no work.
  state_->accept();
  state_->thread = std::thread([s = state_.get()] { s->io.run(); });
}

ScriptedRelay::~ScriptedRelay() {
  state_->io.stop();
  // After the join no handler runs, so the sessions can be cleared without the mutex.
  state_->thread.join();
  // Sessions go before the io_context they were made on.
  state_->current.reset();
  state_->sessions.clear();
}

std::uint16_t ScriptedRelay::port() const { return state_->acceptor.local_endpoint().port(); }

void ScriptedRelay::refuseWith(int status) { state_->refuse = status; }

// Connections made earlier wait in `sessions`: with two waiting, the first call returns index 0
// and the second index 1. A timeout leaves the current computer as it was.
std::optional<std::string> ScriptedRelay::nextComputer(std::chrono::milliseconds within) {
  std::unique_lock lock(state_->mutex);
  if (!state_->changed.wait_for(lock, within, [&] { return state_->sessions.size() > state_->taken; }))
    return std::nullopt;
  state_->current = state_->sessions[state_->taken++];
  return state_->current->target;
}

void ScriptedRelay::send(const Bytes& message, bool binary) {
  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(state_->mutex);
    session = state_->current;
  }
  if (!session) return;
  // The stream and its write queue belong to the io thread, so the write is posted there with its
  // own copy of the message.
  asio::post(state_->io, [session, message, binary] { session->write(binary, message); });
}

// Messages that came before a close are still handed out; the close shows as none only when
// `received` is empty. The session is fixed at the start, even if another is taken during the
// wait.
std::optional<ScriptedRelay::Message> ScriptedRelay::next(std::chrono::milliseconds within) {
  std::unique_lock lock(state_->mutex);
  auto session = state_->current;
  if (!session) return std::nullopt;
  if (!state_->changed.wait_for(lock, within, [&] { return !session->received.empty() || session->ended; }))
    return std::nullopt;
  if (session->received.empty()) return std::nullopt;
  Message message = std::move(session->received.front());
  session->received.pop_front();
  return message;
}

std::optional<Bytes> ScriptedRelay::nextBinary(std::chrono::milliseconds within) {
  // One deadline covers all skipped texts: with 10 s allowed, a text after 4 s leaves 6 s. Once it
  // has passed, the wait is clamped to zero, which still returns a message already queued.
  auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto message = next(std::max(left, std::chrono::milliseconds(0)));
    if (!message) return std::nullopt;
    if (message->binary) return std::move(message->data);
  }
}

void ScriptedRelay::drop() {
  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(state_->mutex);
    session = state_->current;
  }
  if (!session) return;
  // Closing the socket fails the pending read, which sets `ended` and wakes a waiting `next`.
  asio::post(state_->io, [session] { beast::get_lowest_layer(session->ws).close(); });
}

}  // namespace kestrova::test
