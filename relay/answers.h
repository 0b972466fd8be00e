#pragma once

#include <string_view>

#include "base/bytes.h"

namespace kestrova::relay {

// The relay's own answers to a request; each closes the connection.
enum class Answer {
  Ok,                // 200 "ok" (health)
  BadRequest,        // 400
  NotFound,          // 404
  NotConnected,      // 503, retry after 5 s
  NoAnswer,          // 502
  TooManyStreams,    // 503
  TooMany,           // 429, retry after 60 s
  HeadTooLarge,      // 431
  LengthRequired,    // 411
  UpgradeRequired,   // 426
  NotAllowed,        // 403
  WrongKey,          // 403
};

Bytes answer(Answer kind);
Bytes redirect(std::string_view location);

}  // namespace kestrova::relay
