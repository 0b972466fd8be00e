/*
 * Checks what is taken out of a request head: path, query key, host, cookie token, device kind and
 * the WebSocket handshake values. It then checks the origin rule, which decides from those parsed
 * headers whether a page may act. The inputs are complete strings, with no connection involved,
 * and stress repeated headers, letter case and malformed targets.
 */
#include "server/http_request.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(HttpRequest, ValuesFromTheHead) {
  // Repeated values follow different rules: the first k in the query counts, but the last Host and
  // the last cookie line do. Header names match in any case, and surrounding blanks and the empty
  // cookie part are ignored.
  auto r = parseHttpRequest(
      "GET  /ws?x=1&k=ab%2Fc&k=second HTTP/1.1\r\n"
      "HOST:  10.0.0.5:9248 \t\r\n"
      "Host: 192.168.1.2:9248\r\n"
      "Upgrade: WebSocket\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
      "Cookie: velmorin=old\r\n"
      "cookie: a=1;; velmorin=tok123; b=2\r\n"
      "User-Agent: Mozilla/5.0 (Linux; Android 14) Mobile\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->method, "GET");
  // The target stays as sent, with %2F intact, while queryK is decoded.
  EXPECT_EQ(r->target, "/ws?x=1&k=ab%2Fc&k=second");
  EXPECT_EQ(r->path, "/ws");
  EXPECT_EQ(r->queryK, "ab/c");  // the first k
  EXPECT_EQ(r->host, "192.168.1.2:9248");
  EXPECT_TRUE(r->upgrade);
  EXPECT_EQ(r->webSocketKey, "dGhlIHNhbXBsZSBub25jZQ==");
  EXPECT_EQ(r->cookieToken, "tok123");
  EXPECT_EQ(r->kind, "Android");  // before "Linux"
  // The query key takes precedence over the cookie's tok123.
  EXPECT_EQ(r->token(), "ab/c");
  EXPECT_EQ(r->queryItem("x"), "1");
  // This key and answer are the sample pair from the WebSocket standard, RFC 6455.
  EXPECT_EQ(webSocketAccept(r->webSocketKey), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(HttpRequest, TargetsTokensAndMalformedLines) {
  struct Case {
    const char* head;
    bool parses;
    const char* path;
    const char* token;
  };
  // An empty k falls back to the cookie. A bad escape, a control character or an absolute URL
  // still parses, but as "/" without a token, even where k=abc was given. Only a request line
  // without a target fails.
  const Case cases[] = {
      {"GET /?k=abc HTTP/1.1\r\n", true, "/", "abc"},
      {"GET /?k= HTTP/1.1\r\nCookie: velmorin=fromcookie\r\n", true, "/", "fromcookie"},
      {"GET / HTTP/1.1\r\nCookie: velmorin=abc\r\n", true, "/", "abc"},
      {"GET /pair/wait?id=r1 HTTP/1.1\r\n", true, "/pair/wait", ""},
      {"GET /a%20b HTTP/1.1\r\n", true, "/a b", ""},
      {"GET /bad%zz?k=abc HTTP/1.1\r\n", true, "/", ""},
      {"GET /\x01?k=abc HTTP/1.1\r\n", true, "/", ""},
      {"GET http://x/ HTTP/1.1\r\n", true, "/", ""},
      {"GET\r\n", false, "", ""},
      {"   \r\n", false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    auto r = parseHttpRequest(c.head);
    ASSERT_EQ(r.has_value(), c.parses);
    // The rows that must not parse have no path or token to compare.
    if (!r) continue;
    EXPECT_EQ(r->path, c.path);
    EXPECT_EQ(r->token(), c.token);
  }
}

TEST(HttpRequest, DeviceKindsAndQueryEncoding) {
  // Several strings match more than one kind: the iPhone and iPad ones also contain "Mac OS X", so
  // the more specific name has to win.
  const std::pair<const char*, const char*> kinds[] = {
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 18_0 like Mac OS X)", "iPhone"},
      {"Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)", "iPad"},
      {"Mozilla/5.0 (X11; CrOS x86_64 14541.0.0)", "Chromebook"},
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "Windows PC"},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)", "Mac"},
      {"Mozilla/5.0 (X11; Linux x86_64)", "Linux PC"},
      {"curl/8.0", ""},
  };
  for (auto [ua, kind] : kinds) EXPECT_EQ(deviceKind(ua), kind) << ua;
  EXPECT_EQ(percentEncodeQuery("abc123"), "abc123");
  // An ampersand is kept because it separates query items; a space or # would end the query early.
  EXPECT_EQ(percentEncodeQuery("a b&c#d"), "a%20b&c%23d");
}

// Another page must not open the socket or post with a device's cookie.
TEST(HttpRequest, OnlyThePagesOwnOriginOrTheRelaysMayAct) {
  struct Case {
    const char* lines;
    bool allowed;
  };
  // Without an Origin the request passes. Otherwise the Origin must name the same host and port as
  // Host, ignoring case, or equal the relay's origin, whatever Host says. The last row shows that
  // the relay's origin is compared whole: a longer name that begins with it does not match.
  const Case cases[] = {
      {"Host: 192.168.1.5:9248\r\n", true},  // the phone app sends no Origin
      {"Host: 192.168.1.5:9248\r\nOrigin: http://192.168.1.5:9248\r\n", true},
      {"Host: Box.local:9249\r\nOrigin: https://box.LOCAL:9249\r\n", true},
      {"Host: relay.example\r\nOrigin: https://relay.example\r\n", true},
      {"Host: 127.0.0.1:9250\r\nOrigin: https://relay.example\r\n", true},
      {"Host: 192.168.1.5:9248\r\nOrigin: http://evil.example\r\n", false},
      {"Host: 192.168.1.5:9248\r\nOrigin: http://192.168.1.5:9249\r\n", false},
      {"Host: 192.168.1.5:9248\r\nOrigin: null\r\n", false},
      {"Origin: http://192.168.1.5:9248\r\n", false},
      {"Host: relay.example.evil\r\nOrigin: https://relay.example.evil\r\n", true},
      {"Host: 192.168.1.5:9248\r\nOrigin: https://relay.example.evil\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    auto request = parseHttpRequest(std::string("GET /ws HTTP/1.1\r\n") + c.lines);
    ASSERT_TRUE(request);
    EXPECT_EQ(originAllowed(*request, "https://relay.example"), c.allowed);
  }
}

}  // namespace
}  // namespace kestrova
