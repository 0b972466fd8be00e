#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/io_runtime.h"
#include "server/transport.h"

namespace kestrova::test {

// Stands in for the program's loopback listener where a test is about the
// bytes the relay carries, not the routes: on 127.0.0.1 at a free port of the
// real transport. Each connection's request head is answered
// "HTTP/1.1 101 Switching Protocols", then every byte that comes is sent
// back, one receive at a time and only once the last was written (so a
// reader that stops slows the writer down, as TCP would). A head for
// "/flood/<n>" gets the 101 and then n bytes of its own, whatever comes.
// `io` and `transport` must outlive it.
class EchoListener {
 public:
  EchoListener(Transport& transport, IoRuntime& io) : core_(std::make_shared<Core>(io)) {
    std::optional<NetError> error;
    listener_ = transport.listen(ListenOptions{"127.0.0.1", 0, nullptr}, error);
    if (!listener_) return;
    std::weak_ptr<Core> core = core_;
    listener_->start(
        [core](std::shared_ptr<Connection> connection) {
          if (auto c = core.lock()) c->accept(std::move(connection));
        },
        [](NetError) {});
  }
  ~EchoListener() {
    if (listener_) listener_->cancel();
    core_->cancelAll();
  }
  EchoListener(const EchoListener&) = delete;
  EchoListener& operator=(const EchoListener&) = delete;

  std::uint16_t port() const { return listener_ ? listener_->port() : 0; }
  int accepted() const { return core_->accepted.load(); }
  // Connections that ended, from either side.
  int ended() const { return core_->ended.load(); }
  // How often bytes came on another connection than the bytes before them:
  // streams that take turns.
  int turns() const { return core_->turns.load(); }

 private:
  struct Session {
    std::shared_ptr<Connection> connection;
    std::shared_ptr<Sequence> queue;
    int number = 0;
    // On `queue` only.
    std::string head;
    bool switched = false;
    std::uint64_t floodLeft = 0;
    bool ended = false;
  };

  // Handlers hold it weakly: one that runs after the listener went does
  // nothing.
  class Core : public std::enable_shared_from_this<Core> {
   public:
    explicit Core(IoRuntime& io) : io_(io) {}

    void accept(std::shared_ptr<Connection> connection) {
      auto session = std::make_shared<Session>();
      session->connection = connection;
      session->queue = io_.makeStrand();
      session->number = ++accepted;
      {
        std::lock_guard lock(mutex_);
        sessions_.push_back(session);
      }
      std::weak_ptr<Core> core = weak_from_this();
      std::weak_ptr<Session> weak = session;
      connection->start(session->queue, [core, weak](ConnectionState state, std::optional<NetError>) {
        auto c = core.lock();
        auto s = weak.lock();
        if (c && s && state != ConnectionState::Ready) c->end(*s);
      });
      receive(session);
    }

    void cancelAll() {
      std::lock_guard lock(mutex_);
      for (auto& session : sessions_) session->connection->cancel();
    }

    std::atomic<int> accepted{0};
    std::atomic<int> ended{0};
    std::atomic<int> turns{0};

   private:
    void receive(const std::shared_ptr<Session>& session) {
      std::weak_ptr<Core> core = weak_from_this();
      std::weak_ptr<Session> weak = session;
      session->connection->receive(1, 65536, [core, weak](Bytes data, bool complete, std::optional<NetError> error) {
        auto c = core.lock();
        auto s = weak.lock();
        if (c && s && !s->ended) c->received(s, std::move(data), complete || error);
      });
    }

    void received(const std::shared_ptr<Session>& s, Bytes data, bool ending) {
      if (!data.empty()) {
        int before = last_.exchange(s->number);
        if (before != 0 && before != s->number) ++turns;
      }
      if (ending) {
        end(*s);
        return;
      }
      if (!s->switched) {
        s->head += data;
        std::size_t headEnd = s->head.find("\r\n\r\n");
        if (headEnd == std::string::npos) return receive(s);
        s->switched = true;
        data = s->head.substr(headEnd + 4);
        s->connection->send(
            Bytes("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n"), nullptr);
        std::size_t target = s->head.find(' ') + 1;
        if (s->head.compare(target, 7, "/flood/") == 0) {
          s->floodLeft = std::stoull(s->head.substr(target + 7));
          flood(s);
        }
      }
      if (s->floodLeft > 0 || data.empty()) return receive(s);
      std::weak_ptr<Core> core = weak_from_this();
      std::weak_ptr<Session> again = s;
      s->connection->send(std::move(data), [core, again](std::optional<NetError> error) {
        auto c = core.lock();
        auto s = again.lock();
        if (c && s && !error) c->receive(s);
      });
    }

    void flood(const std::shared_ptr<Session>& session) {
      if (session->ended || session->floodLeft == 0) return;
      std::size_t chunk = std::min<std::uint64_t>(session->floodLeft, 65536);
      session->floodLeft -= chunk;
      std::weak_ptr<Core> core = weak_from_this();
      std::weak_ptr<Session> weak = session;
      session->connection->send(Bytes(chunk, 'f'), [core, weak](std::optional<NetError> error) {
        auto c = core.lock();
        auto s = weak.lock();
        if (c && s && !error) c->flood(s);
      });
    }

    void end(Session& session) {
      if (session.ended) return;
      session.ended = true;
      session.connection->cancel();
      ++ended;
    }

    IoRuntime& io_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<Session>> sessions_;
    std::atomic<int> last_{0};
  };

  std::shared_ptr<Core> core_;
  std::shared_ptr<Listener> listener_;
};

}  // namespace kestrova::test
