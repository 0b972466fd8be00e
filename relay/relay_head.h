#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace kestrova::relay {

// The largest request head (up to and including the blank line) a
// connection may send.
inline constexpr std::size_t kMaxHeadBytes = 65536;

struct HeadScan {
  enum class Status { NeedMore, Ready, TooLarge };
  Status status = Status::NeedMore;
  std::size_t headSize = 0;    // with Ready: up to and including CR LF CR LF
  std::size_t searchFrom = 0;  // with NeedMore: where the next scan may start
};

// Finds the end of the head at the start of `buffer`. `searchFrom` is the
// previous scan's for the same buffer (0 at first).
HeadScan scanHead(std::string_view buffer, std::size_t searchFrom = 0);

// What an incoming request head asks of the relay.
struct Request {
  enum class Route {
    BadRequest,      // 400
    NotFound,        // 404
    LengthRequired,  // 411: a body without a length
    Health,          // 200 "ok"
    Computer,        // /mac: a computer registering
    Redirect,        // 308 to `location`
    Phone,           // a stream to computer `id`
  };
  Route route = Route::BadRequest;
  std::string id;        // Redirect, Phone
  std::string query;     // Computer: the raw query, without "?"
  std::string location;  // Redirect
  // Phone: the head with "/m/<id>" cut from the front of the target, every
  // other byte as received.
  Bytes head;
  std::uint64_t bodyLength = 0;  // from Content-Length
  bool upgrade = false;          // asks for a WebSocket upgrade
};

// Parses and routes a complete head (as `scanHead` delimited it).
Request parseRequest(std::string_view head);

// [A-Za-z0-9_-]{min,max}, as written.
bool isTokenText(std::string_view text, std::size_t min, std::size_t max);

}  // namespace kestrova::relay
