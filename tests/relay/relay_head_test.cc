/*
 * Feeds literal request heads to the scanner and the parser, and checks the answers the relay
 * writes itself, all on strings without a socket. A scan finds where a head ends; parsing the
 * complete head then yields a route, an id and either a rewritten head or a redirect location. The
 * last test pins the fields and lengths of the relay's own answers.
 */
#include "relay/relay_head.h"

#include <gtest/gtest.h>

#include "relay/answers.h"

namespace kestrova::relay {
namespace {

using Route = Request::Route;

// Each field must bring its own CRLF; only the request line and the closing blank line get one
// here.
std::string head(std::string_view line, std::string_view fields = "Host: relay.example\r\n") {
  return std::string(line) + "\r\n" + std::string(fields) + "\r\n";
}

TEST(RelayHead, RoutesAndRewritesTargets) {
  struct Case {
    std::string head;
    Route route;
    std::string id;
    // The rewritten head for Phone, the location for Redirect; for the other routes it is empty
    // and not compared.
    std::string rewrittenOrLocation;
  };
  const std::string nonAscii = "/m/ab\xc3\xa9/";
  // The slash after the id decides between Phone and Redirect: /m/abc/ws is passed on as /ws,
  // while /m/abc is sent to /m/abc/ with its query kept.
  const Case cases[] = {
      {head("GET /m/abc/ HTTP/1.1"), Route::Phone, "abc", head("GET / HTTP/1.1")},
      {head("GET /m/abc/ws?k=x HTTP/1.1"), Route::Phone, "abc", head("GET /ws?k=x HTTP/1.1")},
      {head("POST /m/A-z_9/a/b HTTP/1.0", "Host: h\r\nContent-Length: 3\r\n"), Route::Phone, "A-z_9",
       head("POST /a/b HTTP/1.0", "Host: h\r\nContent-Length: 3\r\n")},
      {head("GET /m/abc HTTP/1.1"), Route::Redirect, "abc", "/m/abc/"},
      {head("GET /m/abc?k=1 HTTP/1.1"), Route::Redirect, "abc", "/m/abc/?k=1"},
      {head("GET /m/ HTTP/1.1"), Route::NotFound, "", ""},
      {head("GET / HTTP/1.1"), Route::NotFound, "", ""},
      {head("GET /m/a%62c/ HTTP/1.1"), Route::NotFound, "", ""},
      {head("GET /m/../ HTTP/1.1"), Route::NotFound, "", ""},
      {head("GET " + nonAscii + " HTTP/1.1"), Route::NotFound, "", ""},
      {head("GET /m/" + std::string(65, 'a') + "/ HTTP/1.1"), Route::NotFound, "", ""},
      {head("GET /health HTTP/1.1"), Route::Health, "", ""},
      {head("GET /mac?id=a&key=b HTTP/1.1"), Route::Computer, "", ""},
      {head("GET http://relay.example/m/abc/ HTTP/1.1"), Route::BadRequest, "", ""},
      {head("CONNECT relay.example:443 HTTP/1.1"), Route::BadRequest, "", ""},
      {head("CONNECT /m/abc/ HTTP/1.1"), Route::BadRequest, "", ""},
      {head("GET /m/abc/ HTTP/2.0"), Route::BadRequest, "", ""},
      {head("GET  /m/abc/ HTTP/1.1"), Route::BadRequest, "", ""},
      {head("GET /m/abc/"), Route::BadRequest, "", ""},
      {head("GET /m/abc/ HTTP/1.1", "No colon here\r\n"), Route::BadRequest, "", ""},
      {head("GET /m/abc/ HTTP/1.1", "Content-Length: 1\r\nContent-Length: 2\r\n"), Route::BadRequest, "", ""},
      {head("POST /m/abc/ HTTP/1.1", "Transfer-Encoding: chunked\r\n"), Route::LengthRequired, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    Request r = parseRequest(c.head);
    EXPECT_EQ(r.route, c.route);
    EXPECT_EQ(r.id, c.id);
    if (c.route == Route::Phone) {
      EXPECT_EQ(r.head, c.rewrittenOrLocation);
    }
    if (c.route == Route::Redirect) {
      EXPECT_EQ(r.location, c.rewrittenOrLocation);
    }
  }
}

TEST(RelayHead, ReadsBodyLengthUpgradeAndQuery) {
  // The value's case does not matter, and Upgrade may be one of several items in Connection.
  // Without a Connection field, the next check expects no upgrade.
  Request upgrade = parseRequest(
      head("GET /m/abc/ws HTTP/1.1", "Upgrade: WebSocket\r\nConnection: keep-alive, Upgrade\r\n"));
  EXPECT_TRUE(upgrade.upgrade);
  EXPECT_FALSE(parseRequest(head("GET /m/abc/ws HTTP/1.1", "Upgrade: websocket\r\n")).upgrade);
  EXPECT_EQ(parseRequest(head("PUT /m/abc/f HTTP/1.1", "content-length: 1234\r\n")).bodyLength, 1234u);
  EXPECT_EQ(parseRequest(head("GET /mac?id=a&key=b HTTP/1.1")).query, "id=a&key=b");
}

TEST(RelayHead, ScanFindsTheBlankLineWithinTheLimit) {
  std::string request = head("GET / HTTP/1.1") + "body";
  HeadScan ready = scanHead(request);
  EXPECT_EQ(ready.status, HeadScan::Status::Ready);
  // The head size counts the blank line, so only the four bytes of "body" are left out.
  EXPECT_EQ(ready.headSize, request.size() - 4);

  // Byte by byte, resuming where the last scan stopped.
  HeadScan scan;
  // searchFrom must not pass the start of a partly received CRLF CRLF, or a blank line split
  // between two scans would be missed.
  std::size_t n = 0;
  while (scan.status == HeadScan::Status::NeedMore) scan = scanHead(std::string_view(request).substr(0, ++n), scan.searchFrom);
  EXPECT_EQ(scan.headSize, request.size() - 4);

  // The text around the filler takes 16 + 3 + 4 = 23 bytes, so this head is exactly at the limit
  // and the next one is a byte over.
  std::string exact = "GET / HTTP/1.1\r\nX: " + std::string(kMaxHeadBytes - 23, 'a') + "\r\n\r\n";
  ASSERT_EQ(exact.size(), kMaxHeadBytes);
  EXPECT_EQ(scanHead(exact).status, HeadScan::Status::Ready);
  std::string over = "GET / HTTP/1.1\r\nX: " + std::string(kMaxHeadBytes - 22, 'a') + "\r\n\r\n";
  EXPECT_EQ(scanHead(over).status, HeadScan::Status::TooLarge);
  EXPECT_EQ(scanHead(std::string(kMaxHeadBytes - 1, 'a')).status, HeadScan::Status::NeedMore);
}

TEST(RelayAnswers, CarryLengthAndCloseTheConnection) {
  Bytes notConnected = answer(Answer::NotConnected);
  EXPECT_EQ(notConnected,
            "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Content-Length: 41\r\nConnection: close\r\nCache-Control: no-store\r\nRetry-After: 5\r\n\r\n"
            "This computer is not connected right now.");
  Bytes moved = redirect("/m/abc/?k=1");
  // 308 makes the client repeat the same method and body at the new location.
  EXPECT_NE(moved.find("HTTP/1.1 308 "), std::string::npos);
  EXPECT_NE(moved.find("\r\nLocation: /m/abc/?k=1\r\n"), std::string::npos);
  EXPECT_NE(moved.find("\r\nContent-Length: 0\r\n"), std::string::npos);
}

}  // namespace
}  // namespace kestrova::relay
