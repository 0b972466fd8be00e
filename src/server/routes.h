#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "access/pairing.h"
#include "base/clock.h"
#include "server/http_request.h"
#include "server/hub.h"
#include "server/message_dispatch.h"
#include "server/pair_endpoints.h"
#include "server/web_client.h"

namespace kestrova {

// Answers the one HTTP request a connection carries: the icon, the pages,
// the pairing endpoints, the WebSocket handshake, and the 401 for everything
// else without a valid key. Frames after the handshake go to the dispatch.
// Runs on the connection's queue.
class Routes final : public WebClientHandler {
 public:
  struct Dependencies {
    std::shared_ptr<Hub> hub;
    std::shared_ptr<Pairing> pairing;
    std::shared_ptr<MessageDispatch> dispatch;
    const Clock* clock = nullptr;
    // Where plain pages opened on the given listen address move to
    // ("https://host:9249"), or "" when they stay (SecureBases::redirectFor).
    std::function<std::string(const std::string& listenAddress)> secureBase;
    std::function<std::string()> macName;
    // The check-in page for a device whose daily check is due, and the
    // handler of its POST /verify… requests. Unset: those answer 503.
    std::function<Bytes(bool owner, const std::string& name)> verifyPage;
    std::function<void(const std::shared_ptr<WebClient>&, const HttpRequest&, const Bytes& body,
                       const PairedDevice& device)>
        verify;
    // "https://relay.host": pages served through the relay may open the
    // WebSocket and post; other foreign origins may not. Empty: no relay.
    std::string relayOrigin;
  };

  explicit Routes(Dependencies deps);

  void handleHTTP(const std::shared_ptr<WebClient>& client, std::string header,
                  Bytes body) override;
  void handleFrame(const std::shared_ptr<WebClient>& client, std::uint8_t opcode,
                   Bytes payload) override;

  static std::string manifest(const std::string& token);

 private:
  // One request with a complete head; `device` is null on the routes that
  // need no key.
  struct Exchange {
    const std::shared_ptr<WebClient>& client;
    const HttpRequest& request;
    const Bytes& body;
    const PairedDevice* device;
  };
  // A path (or, with `prefix`, every path that begins with it), the method it
  // needs (empty: any) and whether it must be a WebSocket upgrade.
  struct Route {
    std::string_view path;
    bool prefix;
    std::string_view method;
    bool webSocket;
    void (Routes::*handle)(const Exchange&);
  };
  // Routes that need no key, then those of a device with a valid key; a
  // keyed request no route takes gets the page.
  static const Route kOpenRoutes[];
  static const Route kKeyedRoutes[];
  template <std::size_t N>
  static const Route* findRoute(const Route (&table)[N], const HttpRequest& request);

  void pair(const Exchange& x);
  void pairWait(const Exchange& x);
  void handshake(const Exchange& x);
  void decide(const Exchange& x);
  void verify(const Exchange& x);
  void health(const Exchange& x);
  void serviceWorker(const Exchange& x);
  void webManifest(const Exchange& x);
  void page(const Exchange& x);
  void unauthorized(const std::shared_ptr<WebClient>& client);

  Dependencies deps_;
  PairEndpoints pairEndpoints_;
};

}  // namespace kestrova
