#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "access/paired_device.h"
#include "base/clock.h"
#include "base/sequence.h"
#include "notify/http_client.h"

namespace kestrova {

class ApnsSender;
class PushKey;

// Tells owner devices of a pairing request: browsers through their Web Push
// services (a POST without payload, authorised with a VAPID token signed by
// the push key), the iPhone app through the APNs sender.
//
// One per program. Its state is fixed once made, so any sequence may call
// it; nothing waits for a push service. Answers are handled on `reply`.
class Push {
 public:
  struct Settings {
    // The computer's name as the user sees it; empty: "your computer".
    std::string computerName;
    // The operator's e-mail address; the token's `sub` is "mailto:" + it.
    std::string contact;
    Duration timeout = std::chrono::seconds(60);
    // Passed to every request (tests map hosts to loopback through it); the
    // body limit and redirects are the sender's own.
    HttpOptions http;
  };

  // The registry's dropPush: every device with this endpoint loses it. Runs
  // on the reply sequence.
  using DropPush = std::function<void(const std::string& endpoint)>;

  // `apns` may be null: APNs targets are then skipped. It and `clock` must
  // outlive the sender.
  Push(std::shared_ptr<PushKey> key, std::shared_ptr<HttpClient> http, DropPush dropPush,
       ApnsSender* apns, const Clock& clock, std::shared_ptr<Sequence> reply, Settings settings);

  // `name`: the device asking, empty when it gave none; `renew`: a device
  // asking to keep its access.
  void notify(const std::vector<PushSubscription>& targets, const std::string& id,
              const std::string& name, bool renew);
  void send(const PushSubscription& target, const std::string& id, const std::string& text);
  // A VAPID token for `audience`, good for 12 hours; none when signing
  // fails. Made anew for every request.
  std::optional<std::string> jwt(const std::string& audience) const;

 private:
  std::shared_ptr<PushKey> key_;
  std::shared_ptr<HttpClient> http_;
  DropPush dropPush_;
  ApnsSender* apns_;
  const Clock& clock_;
  std::shared_ptr<Sequence> reply_;
  Settings settings_;
};

}  // namespace kestrova
