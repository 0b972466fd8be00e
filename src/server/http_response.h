#pragma once

#include <string_view>

#include "base/bytes.h"

namespace kestrova {

// Every HTTP answer the phone server writes. Each is complete; all but the
// WebSocket handshake carry "Connection: close" and "Cache-Control: no-store",
// so a phone never keeps or reuses one. Header values come from this program
// or from request parts the parser has already split at line ends.
namespace HttpResponse {

// `status` is the code and reason ("404 Not Found"); `extra` is empty or whole
// header lines each ending in CR LF.
Bytes answer(std::string_view status, std::string_view body, std::string_view contentType,
             std::string_view extra = "");
// A 200 OK.
Bytes ok(std::string_view body, std::string_view contentType, std::string_view extra = "");
// A JSON answer.
Bytes json(std::string_view status, std::string_view body);
// A 302 to `location`, without a body.
Bytes found(std::string_view location);
// The 101 that upgrades a request to a WebSocket; `accept` is the
// Sec-WebSocket-Accept value.
Bytes switchingProtocols(std::string_view accept);

}  // namespace HttpResponse
}  // namespace kestrova
