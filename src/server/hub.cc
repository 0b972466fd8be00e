#include "server/hub.h"

#include <algorithm>

namespace kestrova {

Hub::Hub(std::shared_ptr<Sequence> main) : main_(std::move(main)) {}

void Hub::hold(const std::shared_ptr<WebClient>& client) {
  {
    std::lock_guard guard(lock_);
    held_[client.get()] = client;
  }
  std::weak_ptr<Hub> weakHub = weak_from_this();
  const WebClient* identity = client.get();
  client->setOnClose([weakHub, identity] {
    auto hub = weakHub.lock();
    if (!hub) return;
    std::shared_ptr<WebClient> last;  // released after the lock
    std::size_t count;
    {
      std::lock_guard guard(hub->lock_);
      auto it = hub->held_.find(identity);
      if (it != hub->held_.end()) {
        last = std::move(it->second);
        hub->held_.erase(it);
      }
      std::erase_if(hub->clients_, [identity](const auto& c) { return c.get() == identity; });
      count = hub->clients_.size();
    }
    hub->reportCount(count);
    // Dropping the last strong reference may destroy the client here; keep it
    // alive until the current task on its queue is done.
    if (last) {
      auto queue = last->queue();
      queue->post([last = std::move(last)] {});
    }
  });
}

void Hub::add(const std::shared_ptr<WebClient>& client) {
  std::size_t count;
  {
    std::lock_guard guard(lock_);
    if (std::find(clients_.begin(), clients_.end(), client) == clients_.end()) {
      clients_.push_back(client);
    }
    count = clients_.size();
  }
  reportCount(count);
}

void Hub::reportCount(std::size_t count) {
  std::weak_ptr<Hub> weak = weak_from_this();
  main_->post([weak, count] {
    auto hub = weak.lock();
    if (hub && hub->onClientsChanged) hub->onClientsChanged(count);
  });
}

std::size_t Hub::clientCount() const {
  std::lock_guard guard(lock_);
  return clients_.size();
}

std::size_t Hub::heldCount() const {
  std::lock_guard guard(lock_);
  return held_.size();
}

std::vector<std::shared_ptr<WebClient>> Hub::clients() const {
  std::lock_guard guard(lock_);
  return clients_;
}

void Hub::nudgeInsecurePages() {
  for (const auto& client : clients()) {
    if (client->upgraded.load() && !client->secure) {
      client->sendText(R"({"t":"hello","build":"https"})");
    }
  }
}

}  // namespace kestrova
