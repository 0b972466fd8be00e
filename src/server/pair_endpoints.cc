/*
 * Serves the pairing page, turns a submitted code and name into a pairing request, and holds a
 * second request open until that pairing has an outcome. Submitting yields an id on success;
 * waiting takes an id and, once allowed, hands over the token both in the JSON and as a cookie.
 * Both hold the client weakly while time passes, so a page that leaves is not kept alive by its
 * pending answer.
 */
#include "server/pair_endpoints.h"

#include <boost/json/parse.hpp>
#include <chrono>

#include "base/json_members.h"
#include "base/json_text.h"
#include "server/http_response.h"
#include "web/web_assets.h"

namespace kestrova {

using namespace std::chrono_literals;

// Makes a single pass over the input, so the ampersand that begins each replacement is not itself
// escaped again.
std::string htmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// IPv4 takes the first four bytes and IPv6 the whole array; a named endpoint leaves the switch and
// is counted by its name.
PeerAddress peerAddress(const Endpoint& remote) {
  switch (remote.family) {
    case Endpoint::Family::IPv4:
      return PeerAddress::ipv4(
          {remote.bytes[0], remote.bytes[1], remote.bytes[2], remote.bytes[3]});
    case Endpoint::Family::IPv6:
      return PeerAddress::ipv6(remote.bytes);
    case Endpoint::Family::Named:
      break;
  }
  return PeerAddress::named(remote.name);
}

// Fills the first placeholder; a page without one goes out unchanged.
Bytes PairEndpoints::page(const std::string& macName) {
  std::string html(webAsset("pair.html"));
  const std::string placeholder = "__MAC__";
  auto at = html.find(placeholder);
  if (at != std::string::npos) {
    html.replace(at, placeholder.size(), htmlEscape(macName.empty() ? "this computer" : macName));
  }
  return html;
}

// Max-Age is 365 days of 86400 seconds. The line carries its own CRLF, because it is passed on as
// a complete extra header line.
std::string PairEndpoints::cookieLine(const std::string& token, bool secure) {
  return "Set-Cookie: velmorin=" + token + "; Path=/; Max-Age=31536000; SameSite=Lax; HttpOnly" +
         (secure ? "; Secure" : "") + "\r\n";
}

// Name and Path must match those in cookieLine, or the browser would treat this as another cookie
// and keep the old one.
std::string PairEndpoints::clearCookieLine() {
  return "Set-Cookie: velmorin=; Path=/; Max-Age=0; SameSite=Lax; HttpOnly\r\n";
}

void PairEndpoints::pair(const std::shared_ptr<WebClient>& client, const Bytes& body) {
  std::string code, name;
  boost::system::error_code ec;
  auto value = boost::json::parse(body, ec);
  // A body that is not a JSON object, or lacks a member, leaves empty strings, which are still
  // submitted so that the pairing decides the answer.
  if (!ec && value.is_object()) {
    const auto& o = value.as_object();
    code = member::string(o, "code").value_or("");
    name = member::string(o, "name").value_or("");
  }
  auto result = pairing_->submit(code, name, peerAddress(client->peer()));
  if (auto* id = std::get_if<std::string>(&result)) {
    client->reply("200 OK", R"({"id":)" + quote(*id) + "}");
    return;
  }
  std::string message;
  switch (std::get<SubmitError>(result)) {
    case SubmitError::WrongCode:
      message = "That is not the code on the computer.";
      break;
    case SubmitError::Locked:
      message = "Too many tries. The computer now shows a new code; wait half a minute.";
      break;
    case SubmitError::BadName:
      message = "Give this device a name.";
      break;
  }
  // The pause makes guessing codes slow.
  std::weak_ptr<WebClient> weak = client;
  // The task owns a copy of the message, since this call has returned by the time it runs.
  client->queue()->postDelayed(1s, [weak, message] {
    if (auto c = weak.lock()) c->reply("403 Forbidden", R"({"error":)" + quote(message) + "}");
  });
}

void PairEndpoints::wait(const std::shared_ptr<WebClient>& client, const std::string& id) {
  std::weak_ptr<WebClient> weak = client;
  auto queue = client->queue();
  // The queue is captured by itself, so the outcome can be posted to it without first locking the
  // client.
  pairing_->wait(id, 25s, [weak, queue](const Outcome& outcome) {
    queue->post([weak, outcome] {
      auto c = weak.lock();
      // The client may have gone or been cancelled during the wait; then the outcome is dropped.
      if (!c || c->connection().isCancelled()) return;
      std::string body;
      std::string extra;
      switch (outcome.kind) {
        case Outcome::Kind::Denied:
          body = R"({"status":"denied"})";
          break;
        case Outcome::Kind::Pending:
          body = R"({"status":"pending"})";
          break;
        case Outcome::Kind::Gone:
          body = R"({"status":"gone"})";
          break;
        case Outcome::Kind::Allowed:
          body = R"({"status":"allowed","token":)" + quote(outcome.token) + "}";
          extra = cookieLine(outcome.token, c->secure);
          break;
      }
      c->sendThenClose(HttpResponse::ok(body, "application/json", extra));
    });
  });
}

}  // namespace kestrova
