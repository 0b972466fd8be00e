/*
 * Decides what happens to a frame that a viewer sends. handleFrame sorts by opcode and passes
 * valid UTF-8 text to handleText, which first deals with a few texts it knows by their bytes, then
 * parses the JSON and looks its type up in kAnyTime and, unless sharing is paused, in
 * kWhileSharing. A type that neither table holds goes to the input target. The handlers are thin:
 * they pull members out of the message and call a target, and an unset target is skipped.
 * Clipboard and resume work is posted to the main sequence; the other calls run on the caller's
 * thread.
 */
#include "server/message_dispatch.h"

#include <boost/json/array.hpp>
#include <boost/json/parse.hpp>
#include <string_view>

#include "base/json_members.h"
#include "base/log.h"
#include "base/text.h"
#include "base/utf8.h"
#include "server/viewer_messages.h"
#include "server/web_client.h"
#include "server/ws_frame.h"

namespace kestrova {
namespace {

namespace json = boost::json;

// The object a text holds, or nothing when it is not a JSON object.
std::optional<json::object> parseObject(const std::string& text) {
  // With the error_code overload malformed text sets `ec` instead of throwing, so a viewer's bad
  // message ends as an empty result.
  boost::system::error_code ec;
  json::value value = json::parse(text, ec);
  if (ec || !value.is_object()) return std::nullopt;
  return std::move(value.as_object());
}

std::string stringMember(const json::object& o, std::string_view key) {
  return member::string(o, key).value_or("");
}

bool boolMember(const json::object& o, std::string_view key) {
  return member::boolean(o, key).value_or(false);
}

// Whole numbers only: 3.5, "3" and missing members count as 0.
long long integerMember(const json::object& o, std::string_view key) {
  return member::integer(o, key).value_or(0);
}

bool isHexDigits(std::string_view s) {
  // An empty string passes; the caller's length check rules that out.
  for (char c : s) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace

// Tries an "apns" token first, then a Web Push subscription. `clear` is set to false only when one
// of them is complete; otherwise the target goes back with its default values.
PushTarget pushTargetFrom(const json::object& message) {
  PushTarget target;
  if (auto token = member::string(message, "apns")) {
    if (token->size() >= 32 && isHexDigits(*token)) {
      target.clear = false;
      target.endpoint = "apns:" + *token;
      return target;
    }
  }
  auto sub = message.find("sub");
  if (sub != message.end() && sub->value().is_object()) {
    const auto& s = sub->value().as_object();
    std::string endpoint = stringMember(s, "endpoint");
    auto keys = s.find("keys");
    if (startsWith(endpoint, "https://") && keys != s.end() && keys->value().is_object()) {
      const auto& k = keys->value().as_object();
      auto p256dh = member::string(k, "p256dh");
      auto auth = member::string(k, "auth");
      if (p256dh && auth) {
        target.clear = false;
        target.endpoint = endpoint;
        target.p256dh = *p256dh;
        target.auth = *auth;
      }
    }
  }
  return target;
}

// Needs a JSON object with a string member "t"; anything else gives nothing.
std::optional<ViewerMessage> parseViewerMessage(Bytes text) {
  auto o = parseObject(text);
  if (!o) return std::nullopt;
  auto type = o->find("t");
  if (type == o->end() || !type->value().is_string()) return std::nullopt;
  ViewerMessage message;
  // Copied before the object is moved from, as `type` points into it.
  message.type = std::string(type->value().as_string());
  message.members = std::move(*o);
  message.text = std::move(text);
  return message;
}

// Looked up before the pause check, so these work while sharing is stopped. The columns are type,
// family (match by prefix), owner only and handler. The "pair" family swallows other types
// starting with "pair", which would otherwise reach the input target; "pairdecide" still gets its
// own row because exact types are tried first.
const MessageDispatch::Route MessageDispatch::kAnyTime[] = {
    {"pairdecide", false, true, &MessageDispatch::pairDecide},
    {"pair", true, true, &MessageDispatch::ignore},
    {"push", false, true, &MessageDispatch::push},
    {"forget", false, true, &MessageDispatch::forget},
    {"devices", false, true, &MessageDispatch::devices},
    {"resetlink", false, true, &MessageDispatch::resetLink},
};

// "f" takes any type starting with f, but "forget" has already matched in kAnyTime by then.
const MessageDispatch::Route MessageDispatch::kWhileSharing[] = {
    {"clip", false, false, &MessageDispatch::clipboard},
    {"paste", false, false, &MessageDispatch::clipboard},
    {"f", true, false, &MessageDispatch::files},
    {"vkey", false, false, &MessageDispatch::keyFrame},
    {"video", false, false, &MessageDispatch::video},
};

namespace {

// The route for `type`: an exact type before a family.
template <std::size_t N>
const MessageDispatch::Route* findRoute(const MessageDispatch::Route (&table)[N],
                                        std::string_view type) {
  // Two passes, so a family cannot hide an exact type, whatever the row order.
  for (const auto& route : table) {
    if (!route.family && route.type == type) return &route;
  }
  for (const auto& route : table) {
    if (route.family && startsWith(type, route.type)) return &route;
  }
  return nullptr;
}

}  // namespace

// The paste key, as Control reads it: Command-V (Control-V on this desktop).
ViewerMessage pasteKeyPress() {
  // `text` and `members` hold the same message twice and must be changed together.
  ViewerMessage message;
  message.text = R"({"t":"press","code":"KeyV","mods":["cmd"]})";
  message.type = "press";
  message.members = {{"t", "press"}, {"code", "KeyV"}, {"mods", json::array{"cmd"}}};
  return message;
}

MessageDispatch::MessageDispatch(Targets targets, std::shared_ptr<Sequence> main)
    : targets_(std::move(targets)), main_(std::move(main)) {}

// An unset `paused` target counts as not paused.
bool MessageDispatch::paused() const { return targets_.paused && targets_.paused(); }

void MessageDispatch::handleFrame(const std::shared_ptr<WebClient>& client, std::uint8_t opcode,
                                  Bytes payload) {
  switch (opcode) {
    case WsOpcode::kClose:
      client->close();
      return;
    case WsOpcode::kPing:
      client->sendFrame(WsOpcode::kPong, payload);
      return;
    case WsOpcode::kBinary:
      // File data that arrives while paused is dropped without an answer.
      if (!paused() && targets_.files) targets_.files->chunk(std::move(payload), client);
      return;
    case WsOpcode::kText:
      break;
    default:
      return;  // continuation frames and unknown opcodes
  }
  // Text that is not valid UTF-8 is dropped; the connection stays open.
  if (!isValidUtf8(payload)) return;
  handleText(client, std::move(payload));
}

void MessageDispatch::handleText(const std::shared_ptr<WebClient>& client, Bytes text) {
  // The ack and the ping are compared byte for byte, so no JSON is parsed for them. Both come
  // before the pause check and work while sharing is stopped.
  if (text == R"({"t":"ack"})") {
    if (targets_.video) targets_.video->ack(client);
    return;
  }
  if (startsWith(text, R"({"t":"vstats")")) return vstats(client, text);
  if (text == R"({"t":"ping"})") {
    client->sendText(ViewerMessages::pong());
    return;
  }
  auto message = parseViewerMessage(std::move(text));
  if (!message) return;
  if (const Route* route = findRoute(kAnyTime, message->type)) {
    // The return below also applies to a refused guest, so an owner-only message does not fall
    // through to the input target.
    if (!route->ownerOnly || client->owner()) (this->*route->handle)(client, *message);
    return;
  }
  if (paused()) {
    if (client->owner() && message->type == "resume" && targets_.resume) {
      // The callback is copied into the task, which therefore does not need the dispatcher to be
      // alive.
      main_->post([resume = targets_.resume] { resume("an owner device"); });
    }
    return;
  }
  if (const Route* route = findRoute(kWhileSharing, message->type)) {
    (this->*route->handle)(client, *message);
    return;
  }
  if (!targets_.input) return;
  if (message->type == "catalog") {
    // The catalog can be megabytes: it goes to the viewer that asked only.
    message->reply = [weak = std::weak_ptr<WebClient>(client)](const std::string& text) {
      // Weak, so a catalog that takes long does not keep a closed viewer alive.
      if (auto viewer = weak.lock()) viewer->sendText(text);
    };
  }
  targets_.input->handle(std::move(*message));
}

void MessageDispatch::vstats(const std::shared_ptr<WebClient>& client, const Bytes& text) {
  // admit() decides only whether the line is logged; the numbers are passed on either way.
  if (auto line = client->peerLog().admit("vstats", "page video: " + text)) logCapture(*line);
  auto o = parseObject(text);
  // Text that does not parse counts as 0 for both and is still reported.
  long long queueMax = o ? integerMember(*o, "queueMax") : 0;
  long long decodeMax = o ? integerMember(*o, "decodeMax") : 0;
  if (targets_.video) targets_.video->noteDecode(queueMax, decodeMax);
}

void MessageDispatch::pairDecide(const std::shared_ptr<WebClient>&, ViewerMessage& message) {
  if (!targets_.owner) return;
  const auto& o = message.members;
  targets_.owner->pairDecide(stringMember(o, "id"), boolMember(o, "allow"), boolMember(o, "owner"));
}

void MessageDispatch::push(const std::shared_ptr<WebClient>& client, ViewerMessage& message) {
  if (targets_.owner) targets_.owner->setPush(client->token(), pushTargetFrom(message.members));
}

void MessageDispatch::forget(const std::shared_ptr<WebClient>&, ViewerMessage& message) {
  if (targets_.owner) targets_.owner->forget(stringMember(message.members, "id"));
}

void MessageDispatch::devices(const std::shared_ptr<WebClient>& client, ViewerMessage&) {
  if (targets_.owner) targets_.owner->sendDevices(client);
}

void MessageDispatch::resetLink(const std::shared_ptr<WebClient>&, ViewerMessage&) {
  if (targets_.owner) targets_.owner->resetLink();
}

void MessageDispatch::clipboard(const std::shared_ptr<WebClient>& client, ViewerMessage& message) {
  auto s = member::string(message.members, "s");
  if (!s) return;
  bool paste = message.type == "paste";
  // Nothing to paste: pressing the paste key would paste whatever the
  // clipboard held before.
  if (s->empty()) return;
  std::string value = std::move(*s);
  ClipboardSink* clipboard = targets_.clipboard;
  InputSink* input = targets_.input;
  // One task keeps the order: for a paste of "hi", set is called with "hi" before the key press is
  // handled. The raw target pointers must stay valid until the task has run; `client` is kept
  // alive by the capture.
  main_->post([clipboard, input, value, paste, client] {
    if (clipboard) clipboard->set(value, client);
    if (paste && input) input->handle(pasteKeyPress());
  });
}

void MessageDispatch::files(const std::shared_ptr<WebClient>& client, ViewerMessage& message) {
  if (!targets_.files) return;
  const auto& t = message.type;
  const auto& o = message.members;
  // The route lets through any type starting with f; one that matches no branch is ignored.
  if (t == "fput")
    targets_.files->put(o, client);
  else if (t == "fsum")
    targets_.files->sum(o, client);
  else if (t == "fget")
    targets_.files->get(o, client);
  else if (t == "fack")
    targets_.files->ack(o, client);
  else if (t == "fcancel")
    targets_.files->cancel(o, client);
}

void MessageDispatch::keyFrame(const std::shared_ptr<WebClient>& client, ViewerMessage&) {
  if (targets_.video) targets_.video->keyFrameWanted(client);
}

void MessageDispatch::video(const std::shared_ptr<WebClient>& client, ViewerMessage& message) {
  const auto& o = message.members;
  std::string why = stringMember(o, "why");
  if (!why.empty()) {
    auto line = client->peerLog().admit("fallback",
                                        "video fallback: " + why + " | " + stringMember(o, "ua"));
    if (line) logCapture(*line);
  }
  // A message without "on" counts as off.
  if (targets_.video) targets_.video->setVideo(client, boolMember(o, "on"));
}

}  // namespace kestrova
