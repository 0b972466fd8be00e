/*
 * Builds whole HTTP answers as byte strings. ok and json go through answer, which takes
 * Content-Length from the body; found and switchingProtocols write their own heads because they
 * have no body.
 */
#include "server/http_response.h"

#include <string>

namespace kestrova::HttpResponse {

Bytes answer(std::string_view status, std::string_view body, std::string_view contentType,
             std::string_view extra) {
  Bytes out;
  // Only a size hint to save reallocations; longer heads still fit.
  out.reserve(160 + extra.size() + body.size());
  out.append("HTTP/1.1 ").append(status);
  out.append("\r\nContent-Type: ").append(contentType);
  out.append("\r\nContent-Length: ").append(std::to_string(body.size()));
  out.append("\r\nConnection: close\r\nCache-Control: no-store\r\n");
  out.append(extra);
  // Closes the head. Each line before it already ends in CR LF, so this one makes the blank line
  // whether or not extra is empty.
  out.append("\r\n");
  out.append(body);
  return out;
}

Bytes ok(std::string_view body, std::string_view contentType, std::string_view extra) {
  return answer("200 OK", body, contentType, extra);
}

Bytes json(std::string_view status, std::string_view body) {
  return answer(status, body, "application/json");
}

Bytes found(std::string_view location) {
  Bytes out("HTTP/1.1 302 Found\r\nLocation: ");
  out.append(location);
  out.append("\r\nContent-Length: 0\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n");
  return out;
}

Bytes switchingProtocols(std::string_view accept) {
  Bytes out(
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: ");
  out.append(accept);
  out.append("\r\n\r\n");
  return out;
}

}  // namespace kestrova::HttpResponse
