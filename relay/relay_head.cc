/*
 * Finds where a request head ends and turns a complete head into a routed `Request`. A growing
 * buffer goes through `scanHead` until that reports Ready or TooLarge; the head it delimits then
 * goes to `parseRequest`, which checks the request line, walks the header fields and only then
 * routes by path. Heads that fail a check leave through `fail` with a route and nothing else. No
 * state is kept here between calls: the caller carries `searchFrom`.
 */
#include "relay/relay_head.h"

#include <charconv>
#include <optional>

#include "base/text.h"
#include "base/url_text.h"

namespace kestrova::relay {
namespace {

constexpr std::string_view kEnd = "\r\n\r\n";

// The characters HTTP allows in methods and field names. A space is not among them, so "Host : x"
// is refused.
bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}


// True when the comma-separated `list` holds `item` (any case).
bool listHas(std::string_view list, std::string_view item) {
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    // Whole items are compared: "keep-alive, Upgrade" holds "upgrade", but "upgrade-x" does not.
    if (equalsIgnoringCase(trimSpacesAndTabs(list.substr(0, comma)), item)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

Request fail(Request::Route route) {
  Request r;
  r.route = route;
  return r;
}

}  // namespace

// Leaves out "/", "?", "%" and "&", so a text that passes can stand in a path or query without
// escaping.
bool isTokenText(std::string_view text, std::size_t min, std::size_t max) {
  if (text.size() < min || text.size() > max) return false;
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '-';
    if (!ok) return false;
  }
  return true;
}

HeadScan scanHead(std::string_view buffer, std::size_t searchFrom) {
  HeadScan scan;
  // An end beyond the limit does not count: a head of exactly 65536 bytes is Ready, one of 65537
  // is TooLarge.
  std::size_t limited = std::min(buffer.size(), kMaxHeadBytes);
  std::size_t at = buffer.substr(0, limited).find(kEnd, searchFrom);
  if (at != std::string_view::npos) {
    scan.status = HeadScan::Status::Ready;
    scan.headSize = at + kEnd.size();
    return scan;
  }
  if (buffer.size() >= kMaxHeadBytes) {
    scan.status = HeadScan::Status::TooLarge;
    return scan;
  }
  // The last three bytes may be the start of the blank line's CR LF CR LF, so they are searched
  // again: after 100 bytes the next scan starts at 97.
  scan.searchFrom = buffer.size() < 3 ? 0 : buffer.size() - 3;
  return scan;
}

Request parseRequest(std::string_view head) {
  std::size_t lineEnd = head.find("\r\n");
  if (lineEnd == std::string_view::npos) return fail(Request::Route::BadRequest);
  std::string_view line = head.substr(0, lineEnd);

  // METHOD SP target SP HTTP/1.x, the target in origin form.
  std::size_t sp1 = line.find(' ');
  if (sp1 == 0 || sp1 == std::string_view::npos) return fail(Request::Route::BadRequest);
  std::string_view method = line.substr(0, sp1);
  for (char c : method)
    if (!isTokenChar(c)) return fail(Request::Route::BadRequest);
  std::size_t sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return fail(Request::Route::BadRequest);
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = line.substr(sp2 + 1);
  // Also catches a space too many: "GET /a b HTTP/1.1" leaves "b HTTP/1.1" as the version, ten
  // characters instead of eight.
  if (version.size() != 8 || version.substr(0, 7) != "HTTP/1." || version[7] < '0' || version[7] > '9')
    return fail(Request::Route::BadRequest);
  if (target.empty() || target[0] != '/' || method == "CONNECT") return fail(Request::Route::BadRequest);
  for (char c : target) {
    // Unsigned, so that bytes above 0x7f do not turn negative and fail the test for control
    // characters.
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return fail(Request::Route::BadRequest);
  }

  // Header fields: the length of the body and whether it asks to upgrade.
  Request request;
  std::optional<std::uint64_t> length;
  bool upgradeWebSocket = false, connectionUpgrade = false;
  std::string_view fields = head.substr(lineEnd + 2);
  while (true) {
    std::size_t end = fields.find("\r\n");
    // Each line needs its CR LF, and only an empty line ends the loop, so a head without its blank
    // line is refused.
    if (end == std::string_view::npos) return fail(Request::Route::BadRequest);
    std::string_view field = fields.substr(0, end);
    fields.remove_prefix(end + 2);
    if (field.empty()) break;
    std::size_t colon = field.find(':');
    if (colon == 0 || colon == std::string_view::npos) return fail(Request::Route::BadRequest);
    std::string_view name = field.substr(0, colon);
    // Also refuses continuation lines, which begin with a space or tab.
    for (char c : name)
      if (!isTokenChar(c)) return fail(Request::Route::BadRequest);
    std::string_view value = trimSpacesAndTabs(field.substr(colon + 1));
    if (equalsIgnoringCase(name, "Content-Length")) {
      std::uint64_t n = 0;
      auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      // The whole value must be digits that fit 64 bits: "+5", "12a", "5, 5" and an overflowing
      // number are refused.
      if (value.empty() || ec != std::errc() || ptr != value.data() + value.size())
        return fail(Request::Route::BadRequest);
      // Repeats that agree pass; two different lengths would leave the end of the body in doubt.
      if (length && *length != n) return fail(Request::Route::BadRequest);
      length = n;
    } else if (equalsIgnoringCase(name, "Transfer-Encoding")) {
      // Refused even beside a Content-Length, since `bodyLength` is the only measure of the body
      // given to the caller.
      return fail(Request::Route::LengthRequired);
    } else if (equalsIgnoringCase(name, "Upgrade")) {
      // Several fields of one name add up, so a later one without the item does not undo an
      // earlier match.
      upgradeWebSocket = upgradeWebSocket || listHas(value, "websocket");
    } else if (equalsIgnoringCase(name, "Connection")) {
      connectionUpgrade = connectionUpgrade || listHas(value, "upgrade");
    }
  }
  request.bodyLength = length.value_or(0);
  // An upgrade needs both fields; either alone is an ordinary request.
  request.upgrade = upgradeWebSocket && connectionUpgrade;

  std::size_t q = target.find('?');
  std::string_view path = target.substr(0, q);
  std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  if (path == "/health") {
    request.route = method == "GET" ? Request::Route::Health : Request::Route::NotFound;
    return request;
  }
  if (path == "/mac") {
    request.route = Request::Route::Computer;
    request.query = std::string(query);
    return request;
  }
  if (path.substr(0, 3) != "/m/") return fail(Request::Route::NotFound);
  std::string_view rest = path.substr(3);
  std::size_t slash = rest.find('/');
  std::string_view id = rest.substr(0, slash);
  if (!isTokenText(id, 1, 64)) return fail(Request::Route::NotFound);
  request.id = std::string(id);
  if (slash == std::string_view::npos) {
    // Without the final slash a browser would resolve the page's relative links against "/m/" and
    // lose the id. "/m/abc?x=1" goes to "/m/abc/?x=1".
    request.route = Request::Route::Redirect;
    request.location = "/m/" + request.id + "/";
    if (q != std::string_view::npos) request.location += target.substr(q);
    return request;
  }
  request.route = Request::Route::Phone;
  std::size_t targetAt = sp1 + 1;
  // For "GET /m/abc/x HTTP/1.1" the target starts at 4 and the cut is 6, so copying resumes at 10
  // and gives "GET /x HTTP/1.1". Positions in the line are also positions in the head, as both
  // start at the same byte.
  std::size_t cut = 3 + id.size();  // "/m/" and the id; the slash after stays
  request.head.reserve(head.size() - cut);
  request.head.append(head.substr(0, targetAt));
  request.head.append(head.substr(targetAt + cut));
  return request;
}

}  // namespace kestrova::relay
