#include "relay/answers.h"

#include <string>

namespace kestrova::relay {
namespace {

Bytes response(std::string_view status, std::string_view body, std::string_view extra = {}) {
  Bytes out = "HTTP/1.1 ";
  out += status;
  out += "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: ";
  out += std::to_string(body.size());
  out += "\r\nConnection: close\r\nCache-Control: no-store\r\n";
  out += extra;
  out += "\r\n";
  out += body;
  return out;
}

}  // namespace

Bytes answer(Answer kind) {
  switch (kind) {
    case Answer::Ok: return response("200 OK", "ok");
    case Answer::BadRequest: return response("400 Bad Request", "Bad request.");
    case Answer::NotFound: return response("404 Not Found", "This link is not valid.");
    case Answer::NotConnected:
      return response("503 Service Unavailable", "This computer is not connected right now.", "Retry-After: 5\r\n");
    case Answer::NoAnswer: return response("502 Bad Gateway", "This computer did not answer.");
    case Answer::TooManyStreams:
      return response("503 Service Unavailable", "This computer has too many connections open.");
    case Answer::TooMany:
      return response("429 Too Many Requests", "Too many connections from this address.", "Retry-After: 60\r\n");
    case Answer::HeadTooLarge: return response("431 Request Header Fields Too Large", "Request head too large.");
    case Answer::LengthRequired: return response("411 Length Required", "Length required.");
    case Answer::UpgradeRequired: return response("426 Upgrade Required", "Upgrade required.", "Upgrade: websocket\r\n");
    case Answer::NotAllowed: return response("403 Forbidden", "This computer is not allowed on this relay.");
    case Answer::WrongKey: return response("403 Forbidden", "Wrong key for this computer.");
  }
  return response("400 Bad Request", "Bad request.");
}

Bytes redirect(std::string_view location) {
  std::string extra = "Location: ";
  extra += location;
  extra += "\r\n";
  return response("308 Permanent Redirect", "", extra);
}

}  // namespace kestrova::relay
