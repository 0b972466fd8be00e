/*
 * Builds each message by joining fixed JSON text with values, without keeping any state. Strings
 * go through quote, fractions through jsonNumber, integers through to_string and flags through
 * boolean; a new member must do the same, or the page may get text that does not parse.
 */
#include "server/viewer_messages.h"

#include <cmath>

#include "base/json_text.h"

namespace kestrova::ViewerMessages {
namespace {

// JSON needs the words; std::to_string would turn a bool into 1 or 0.
const char* boolean(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string hello(const Hello& h) {
  return R"({"t":"hello","build":)" + quote(h.build) + R"(,"owner":)" + boolean(h.owner) +
         R"(,"mac":)" + quote(h.computer) + R"(,"locked":)" + boolean(h.locked) + R"(,"cx":)" +
         jsonNumber(h.cursor.x) + R"(,"cy":)" + jsonNumber(h.cursor.y) + R"(,"pid":)" +
         std::to_string(h.pid) + R"(,"app":)" + quote(h.app) + R"(,"window":)" + quote(h.window) +
         "}";
}

std::string helloHttps() { return R"({"t":"hello","build":"https"})"; }

// Width and height are written without their sign, so a w of -0.5 goes out as 0.5, while x and y
// stay as given.
std::string inset(const Rect& r) {
  return R"({"t":"inset","x":)" + jsonNumber(r.x) + R"(,"y":)" + jsonNumber(r.y) + R"(,"w":)" +
         jsonNumber(std::abs(r.w)) + R"(,"h":)" + jsonNumber(std::abs(r.h)) + "}";
}

std::string pair(std::string_view code, long long ttlMillis, long long everyMillis,
                 std::string_view link, bool relay, std::string_view vapid, bool relayHost) {
  return R"({"t":"pair","code":)" + quote(code) + R"(,"ttl":)" + std::to_string(ttlMillis) +
         R"(,"every":)" + std::to_string(everyMillis) + R"(,"link":)" + quote(link) +
         R"(,"relay":)" + boolean(relay) + R"(,"vapid":)" + quote(vapid) +
         R"(,"relayHost":)" + boolean(relayHost) + "}";
}

std::string pairreq(std::string_view id, std::string_view name, bool renew) {
  return R"({"t":"pairreq","id":)" + quote(id) + R"(,"name":)" + quote(name) + R"(,"renew":)" +
         boolean(renew) + "}";
}

std::string pairdone(std::string_view id) { return R"({"t":"pairdone","id":)" + quote(id) + "}"; }

std::string paused() { return R"({"t":"paused"})"; }

std::string resumed() { return R"({"t":"resumed"})"; }

std::string bye(std::string_view why) {
  // Without a reason the member is left out, not sent as an empty string.
  if (why.empty()) return R"({"t":"bye"})";
  return R"({"t":"bye","why":)" + quote(why) + "}";
}

std::string verify() { return R"({"t":"verify"})"; }

std::string pong() { return R"({"t":"pong"})"; }

}  // namespace kestrova::ViewerMessages
