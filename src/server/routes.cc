#include "server/routes.h"

#include <boost/json/parse.hpp>
#include <chrono>

#include "base/json_members.h"
#include "base/log.h"
#include "base/text.h"
#include "server/http_response.h"
#include "server/viewer_messages.h"
#include "web/web_assets.h"

namespace kestrova {

using namespace std::chrono_literals;

// A wrong method is no match rather than an error: GET /pair goes on to the key lookup and,
// without a valid key, ends in the 401.
const Routes::Route Routes::kOpenRoutes[] = {
    {"/pair", false, "POST", false, &Routes::pair},
    {"/pair/wait", false, "", false, &Routes::pairWait},
};

// A plain GET of /ws by a paired device lacks the upgrade, matches nothing here and gets the page.
const Routes::Route Routes::kKeyedRoutes[] = {
    {"/ws", false, "", true, &Routes::handshake},
    {"/pair/decide", false, "POST", false, &Routes::decide},
    {"/verify", true, "POST", false, &Routes::verify},
    {"/health", false, "", false, &Routes::health},
    {"/sw.js", false, "", false, &Routes::serviceWorker},
    {"/manifest.webmanifest", false, "", false, &Routes::webManifest},
};

// The first route of `table` that takes `request`.
template <std::size_t N>
const Routes::Route* Routes::findRoute(const Route (&table)[N], const HttpRequest& request) {
  for (const auto& route : table) {
    bool path = route.prefix ? startsWith(request.path, route.path) : request.path == route.path;
    if (!path) continue;
    if (!route.method.empty() && request.method != route.method) continue;
    if (route.webSocket && (!request.upgrade || request.webSocketKey.empty())) continue;
    return &route;
  }
  return nullptr;
}

Routes::Routes(Dependencies deps) : deps_(std::move(deps)), pairEndpoints_(deps_.pairing) {}

std::string Routes::manifest(const std::string& token) {
  // The key is part of the start address, so the installed app can open with it even when it has
  // no cookie.
  return R"({"name":"Kestrova","short_name":"Kestrova","display":"standalone","background_color":"#000000","theme_color":"#000000","start_url":")" +
         ("./?k=" + percentEncodeQuery(token)) +
         R"(","scope":"./","icons":[{"src":"icon.png","sizes":"180x180","type":"image/png"}]})";
}

void Routes::handleFrame(const std::shared_ptr<WebClient>& client, std::uint8_t opcode,
                         Bytes payload) {
  deps_.dispatch->handleFrame(client, opcode, std::move(payload));
}

void Routes::handleHTTP(const std::shared_ptr<WebClient>& client, std::string header, Bytes body) {
  auto parsed = parseHttpRequest(header);
  if (!parsed) {
    client->close();
    return;
  }
  const HttpRequest& request = *parsed;
  if (request.kind) client->setKind(*request.kind);
  if ((request.upgrade || request.method == "POST") && !originAllowed(request, deps_.relayOrigin)) {
    client->sendThenClose(HttpResponse::answer("403 Forbidden", "", "text/plain"));
    return;
  }

  if (request.path == "/icon.png") {
    client->sendThenClose(HttpResponse::ok(webAsset("icon.png"), "image/png"));
    return;
  }
  // Only the address the phone used has the name it can reach; relayed
  // pages stay on the relay's link.
  if (!client->secure && !client->viaRelay && !request.upgrade && deps_.secureBase) {
    std::string secureBase = deps_.secureBase(client->listenAddress);
    if (!secureBase.empty()) {
      client->sendThenClose(HttpResponse::found(secureBase + request.target));
      return;
    }
  }
  if (const Route* route = findRoute(kOpenRoutes, request)) {
    (this->*route->handle)({client, request, body, nullptr});
    return;
  }

  auto device = deps_.pairing->device(request.token());
  if (!device) {
    if (request.path == "/" && !request.upgrade) {
      std::string computerName = deps_.macName ? deps_.macName() : "";
      // A removed device's page asks for "/" once so that its cookie goes.
      bool staleCookie = request.queryK.empty() && !request.cookieToken.empty();
      client->sendThenClose(HttpResponse::ok(PairEndpoints::page(computerName),
                                             "text/html; charset=utf-8",
                                             staleCookie ? PairEndpoints::clearCookieLine() : ""));
    } else {
      unauthorized(client);
    }
    return;
  }
  const Exchange exchange{client, request, body, &*device};
  const Route* route = findRoute(kKeyedRoutes, request);
  (this->*(route ? route->handle : &Routes::page))(exchange);
}

void Routes::pair(const Exchange& x) { pairEndpoints_.pair(x.client, x.body); }

void Routes::pairWait(const Exchange& x) {
  pairEndpoints_.wait(x.client, x.request.queryItem("id"));
}

void Routes::verify(const Exchange& x) {
  if (deps_.verify) {
    deps_.verify(x.client, x.request, x.body, *x.device);
  } else {
    x.client->reply("503 Service Unavailable", R"({"error":"verify"})");
  }
}

void Routes::health(const Exchange& x) {
  x.client->sendThenClose(HttpResponse::ok("ok", "text/plain"));
}

void Routes::serviceWorker(const Exchange& x) {
  x.client->sendThenClose(
      HttpResponse::ok(webAsset("sw.js"), "application/javascript; charset=utf-8"));
}

void Routes::webManifest(const Exchange& x) {
  x.client->sendThenClose(
      HttpResponse::ok(manifest(x.request.token()), "application/manifest+json"));
}

// Every other path of a device with a valid key: the viewer page, or the
// check-in page when its daily check is due.
void Routes::page(const Exchange& x) {
  Bytes page;
  if (x.device->fresh(deps_.clock->wallNow())) {
    page = Bytes(webAsset("client.html"));
  } else if (deps_.verifyPage) {
    page = deps_.verifyPage(x.device->owner, x.device->name);
  } else {
    x.client->sendThenClose(HttpResponse::answer("503 Service Unavailable", "", "text/plain"));
    return;
  }
  // The cookie goes out with the viewer page and the check-in page alike, so a key that came as
  // ?k= is there for later requests that lack it.
  x.client->sendThenClose(
      HttpResponse::ok(page, "text/html; charset=utf-8",
                       PairEndpoints::cookieLine(x.request.token(), x.client->secure)));
}

void Routes::handshake(const Exchange& x) {
  const auto& client = x.client;
  const HttpRequest& request = x.request;
  const PairedDevice& device = *x.device;
  // The refusals below complete the upgrade too: page scripts cannot read the status of a failed
  // handshake, but they can read a message sent after it.
  const Bytes answer = HttpResponse::switchingProtocols(webSocketAccept(request.webSocketKey));
  if (!device.fresh(deps_.clock->wallNow())) {
    client->sendRaw(answer);
    client->sendText(ViewerMessages::verify());
    Hub::closeLater(client, 300ms);
    return;
  }
  // The owner flag may have changed since the lookup.
  auto current = deps_.pairing->device(request.token());
  bool owner = current && current->owner;
  bool paused = deps_.hub->paused();
  if (paused && !owner) {
    client->sendRaw(answer);
    client->sendText(ViewerMessages::bye("paused"));
    Hub::closeLater(client, 300ms);
    return;
  }
  // Set before the hub learns of the client, so the token and the owner flag are in place when it
  // first sees this viewer.
  client->setToken(request.token());
  client->setOwner(owner);
  // The answer goes out before the hub may broadcast to this viewer, and
  // nothing the hub sends once it knows the viewer comes before the opening.
  client->sendRaw(answer);
  client->holdForOpening();
  client->upgraded = true;
  deps_.hub->add(client);
  deps_.hub->sendHello(client);
}

void Routes::decide(const Exchange& x) {
  const auto& client = x.client;
  const Bytes& body = x.body;
  const PairedDevice& device = *x.device;
  if (!device.owner) {
    client->reply("403 Forbidden", R"({"error":"owner"})");
    return;
  }
  // Owning the computer is not enough to let others in: the daily check must also be current.
  if (!device.fresh(deps_.clock->wallNow())) {
    client->reply("403 Forbidden", R"({"error":"verify"})");
    return;
  }
  boost::system::error_code ec;
  auto value = boost::json::parse(body, ec);
  boost::json::object o;
  // Bad JSON and values that are not objects leave `o` empty, so they end in the same 400 as a
  // missing id.
  if (!ec && value.is_object()) o = value.as_object();
  std::string id = member::string(o, "id").value_or("");
  if (id.empty()) {
    client->reply("400 Bad Request", R"({"error":"id"})");
    return;
  }
  // A missing flag reads as false, so a body with only an id turns the request down.
  auto flag = [&](const char* key) { return member::boolean(o, key).value_or(false); };
  bool pending = false;
  for (const auto& r : deps_.pairing->pendingRequests()) pending = pending || r.id == id;
  logSystem("Kestrova: " + device.name + " answered a sign-in request from a notification (" +
            (pending ? "applied" : "already gone") + ")");
  // An id no longer waiting gets a 410, so a late answer is not mistaken for one that took effect.
  if (!pending) {
    client->reply("410 Gone", R"({"error":"gone"})");
    return;
  }
  deps_.pairing->decide(id, flag("allow"), flag("owner"));
  client->reply("200 OK", R"({"ok":true})");
}

void Routes::unauthorized(const std::shared_ptr<WebClient>& client) {
  // The text is the same for a missing, unknown or removed key, so the answer does not tell which
  // it was.
  client->sendRaw(HttpResponse::answer(
      "401 Unauthorized", "This link is not valid. Open Kestrova on the computer and pair again.",
      "text/plain"));
  Hub::closeLater(client, 200ms);
}

}  // namespace kestrova
