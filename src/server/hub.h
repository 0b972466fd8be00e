#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "base/sequence.h"
#include "server/web_client.h"

namespace kestrova {

// Knows every phone connection: keeps accepted connections alive until they
// close and lists the upgraded viewers. The lock guards `held_` and
// `clients_` only; nothing is sent or called while it is held.
class Hub : public std::enable_shared_from_this<Hub> {
 public:
  // `main` is where `onClientsChanged` runs.
  explicit Hub(std::shared_ptr<Sequence> main);

  // Keeps `client` alive until it closes; its close removes it from the hub
  // and reports the viewer count on the main sequence.
  void hold(const std::shared_ptr<WebClient>& client);
  // Makes an upgraded connection a viewer (at most once).
  void add(const std::shared_ptr<WebClient>& client);

  std::size_t clientCount() const;
  std::size_t heldCount() const;
  std::vector<std::shared_ptr<WebClient>> clients() const;

  // Pages opened over plain HTTP move to HTTPS when they receive this.
  void nudgeInsecurePages();

  // Set by the app shell before the listeners start; runs on `main`.
  std::function<void(std::size_t count)> onClientsChanged;

 private:
  void reportCount(std::size_t count);

  std::shared_ptr<Sequence> main_;
  mutable std::mutex lock_;
  std::unordered_map<const WebClient*, std::shared_ptr<WebClient>> held_;
  std::vector<std::shared_ptr<WebClient>> clients_;
};

}  // namespace kestrova
