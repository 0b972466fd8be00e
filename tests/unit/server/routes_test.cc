/*
 * Sends whole requests through Routes as a browser would and compares the bytes that come back:
 * handshakes, redirects, origin checks, pairing decisions and cookies. visit() delivers a head and
 * body to a WebClient on a fake connection, the client passes the request to Routes, and the
 * answers collect in the connection's sent list, which texts() turns into comparable strings.
 * Routes, the hub and the pairing registry share one fake clock and two manual sequences, main and
 * queue, so a test decides when posted work and timed closes run. Requests prove who they are with
 * the registry's owner token, either as k= in the URL or as a cookie.
 */
#include "server/routes.h"

#include <gtest/gtest.h>

#include "server/secure_bases.h"
#include "server/ws_frame.h"
#include "tests/support/fake_connection.h"
#include "tests/support/manual_sequence.h"
#include "tests/support/memory_preferences.h"
#include "tests/support/temp_folder.h"
#include "tests/support/ws_test_frames.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

// Routes over a real registry in a temporary folder, with manual sequences
// and a fake clock, so daily checks and timed closes are exact.
class RoutesTest : public ::testing::Test {
 protected:
  // Pairing is created and loaded before the hub and Routes, which both receive it. The redirect
  // lookup goes through this rather than a copied pointer, so a test may put another SecureBases
  // into bases later and Routes will ask the new one.
  void SetUp() override {
    pairing = Pairing::create(folder.path(), main, main, clock);
    pairing->load();
    hub = std::make_shared<Hub>(main, prefs, clock);
    hub->setPairing(pairing);
    hub->facts.macName = [] { return std::string("Box"); };
    dispatch = std::make_shared<MessageDispatch>(MessageDispatch::Targets{}, main);
    Routes::Dependencies deps{
        hub,
        pairing,
        dispatch,
        &clock,
        [this](const std::string& address) { return bases->redirectFor(address); },
        [] { return std::string("Box"); },
        nullptr,
        nullptr,
        "https://relay.example"};
    routes = std::make_shared<Routes>(deps);
    main->runUntilIdle();
  }
  // Clients run on queue, so it is drained after closeAll() to let the work left by the closes
  // finish while the fixture's members still exist.
  void TearDown() override {
    hub->closeAll();
    queue->runUntilIdle();
  }

  // The connection is kept beside the client so that a test can still read the sent bytes and the
  // cancel state after the client has closed.
  struct Visit {
    std::shared_ptr<test::FakeConnection> connection;
    std::shared_ptr<WebClient> client;
  };

  // The head must end with the line break of its last header line, because the blank line that
  // ends the headers is added here. A body needs a matching Content-Length in the head. Secure and
  // viaRelay only tell the client how the connection came in; no TLS or relay takes part.
  Visit visit(const std::string& head, bool secure = false, const std::string& body = "",
              const std::string& listenAddress = kTailscaleAddress, bool viaRelay = false) {
    Visit v{std::make_shared<test::FakeConnection>(), nullptr};
    v.client = std::make_shared<WebClient>(v.connection, queue, clock, routes, secure, viaRelay,
                                           listenAddress);
    hub->hold(v.client);
    v.client->start();
    // Starting the client arms its first read through queue, so deliver() would find no read
    // waiting without this run.
    queue->runUntilIdle();
    v.connection->deliver(head + "\r\n" + body);
    queue->runUntilIdle();
    main->runUntilIdle();
    return v;
  }

  // Ends after a complete header line, so callers can append more headers, such as a User-Agent.
  // The key is the sample from RFC 6455, whose accept value is known and can be compared
  // literally.
  std::string wsHead() const {
    return "GET /ws?k=" + pairing->ownerToken() +
           " HTTP/1.1\r\nUpgrade: websocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  }

  // Gives one string per write: the payload of a text frame, or everything before the first line
  // break of anything else, which for an HTTP answer is its status line. An answer cannot pass for
  // a text frame: its first byte 'H' is 0x48, whose low four bits give opcode 8, not 1.
  static std::vector<std::string> texts(const test::FakeConnection& c) {
    std::vector<std::string> out;
    for (const auto& s : c.sent) {
      FrameScan scan = scanFrame(s);
      if (scan.status == FrameScan::Status::Ready && scan.opcode == 1) {
        out.push_back(framePayload(s, scan));
      } else {
        out.push_back(s.substr(0, s.find("\r\n")));
      }
    }
    return out;
  }

  test::TempFolder folder;
  // Must stay above main and queue, whose initialisers use it. Routes also receives its address,
  // and members are destroyed in reverse order, so the clock outlives them.
  test::FakeClock clock;
  std::shared_ptr<test::ManualSequence> main = std::make_shared<test::ManualSequence>(clock);
  std::shared_ptr<test::ManualSequence> queue = std::make_shared<test::ManualSequence>(clock);
  test::MemoryPreferences prefs;
  std::shared_ptr<Pairing> pairing;
  std::shared_ptr<Hub> hub;
  std::shared_ptr<MessageDispatch> dispatch;
  std::shared_ptr<Routes> routes;
  std::shared_ptr<SecureBases> bases = std::make_shared<SecureBases>();
  // The listen addresses the tests' connections come in on.
  static constexpr const char* kTailscaleAddress = "100.101.102.103";
  static constexpr const char* kHomeAddress = "192.168.1.20";
};

// A pause does not keep the owner out: the upgrade and the full opening still arrive, with the
// paused notice after the device list. The order of the messages is part of what is checked.
TEST_F(RoutesTest, OwnerHandshakeSendsTheOpeningMessagesEvenWhilePaused) {
  hub->pause("a test");
  auto v = visit(wsHead());
  auto sent = texts(*v.connection);
  ASSERT_GE(sent.size(), 6u);
  EXPECT_EQ(sent[0], "HTTP/1.1 101 Switching Protocols");
  EXPECT_EQ(v.connection->sent[0],
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
  // Calling rfind with position 0 can match only at the very start, so this compares a prefix and
  // leaves the remaining fields of the message open.
  EXPECT_EQ(sent[1].rfind(R"({"t":"hello","build":"1794593625","owner":true,"mac":"Box",)", 0), 0u);
  EXPECT_EQ(sent[2], R"({"t":"inset","x":0.0,"y":0.0,"w":1.0,"h":1.0})");
  EXPECT_EQ(sent[3].rfind(R"({"t":"pair","code":")" + pairing->code() + R"(","ttl":10000,)", 0), 0u)
      << sent[3] << " / " << pairing->code();
  EXPECT_EQ(sent[4].rfind(R"({"t":"devices","list":[)", 0), 0u);
  EXPECT_EQ(sent[5], R"({"t":"paused"})");
  EXPECT_TRUE(v.client->upgraded);
  EXPECT_EQ(hub->clientCount(), 1u);
}

TEST_F(RoutesTest, HelloSaysComputerWhenTheComputerHasNoName) {
  // Set after SetUp() has built Routes, so the hello has to ask for the name when it is sent. The
  // separate name function given to Routes still returns "Box", which shows that the hello takes
  // its name from the hub's facts.
  hub->facts.macName = [] { return std::string(); };
  auto v = visit(wsHead());
  auto sent = texts(*v.connection);
  ASSERT_GE(sent.size(), 2u);
  EXPECT_NE(sent[1].find(R"("owner":true,"mac":"computer","locked":)"), std::string::npos)
      << sent[1];
}

// The name comes from the User-Agent: a phone that reports "iPhone" on the owner's link is listed
// as "iPhone (your link)". The same token also makes the session count as shared link, as owner
// and as online.
TEST_F(RoutesTest, SessionsNameTheOwnerLinkByTheDeviceKind) {
  auto v =
      visit(wsHead() + "User-Agent: Mozilla/5.0 (iPhone; CPU iPhone OS 18_0 like Mac OS X)\r\n");
  auto sessions = hub->sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].name, "iPhone (your link)");
  EXPECT_TRUE(sessions[0].sharedLink);
  EXPECT_TRUE(sessions[0].owner);
  EXPECT_TRUE(sessions[0].deviceID.has_value());
  EXPECT_EQ(hub->onlineTokens(), std::vector<std::string>{pairing->ownerToken()});
  EXPECT_TRUE(hub->ownerOnline());
}

TEST_F(RoutesTest, GuestWhilePausedAndDueDevicesAreTurnedAwayAtTheSocket) {
  // submit() returns a variant; std::get throws if it holds anything but the id of a waiting
  // request, so a refused submission fails the test here.
  auto id = std::get<std::string>(
      pairing->submit(pairing->code(), "Guest", PeerAddress::ipv4({192, 168, 1, 2})));
  pairing->decide(id, true, false);
  main->runUntilIdle();
  std::string guestToken;
  for (const auto& d : pairing->list()) {
    if (!d.owner) guestToken = d.token;
  }
  ASSERT_FALSE(guestToken.empty());
  std::string head = wsHead();
  // Swaps the owner's token for the guest's inside the request. The length replaced is that of the
  // guest's token, so this relies on both tokens being equally long.
  head.replace(head.find(pairing->ownerToken()), guestToken.size(), guestToken);

  hub->pause("a test");
  auto guest = visit(head);
  // Both refusals complete the upgrade first and then give the reason as a text frame. The
  // connection stays open for 300 ms after that, checked one millisecond before and exactly at the
  // limit, while upgraded stays false so the client does not count as a viewer.
  EXPECT_EQ(texts(*guest.connection), (std::vector<std::string>{"HTTP/1.1 101 Switching Protocols",
                                                                R"({"t":"bye","why":"paused"})"}));
  queue->advance(299ms);
  EXPECT_FALSE(guest.connection->isCancelled());
  queue->advance(1ms);
  EXPECT_TRUE(guest.connection->isCancelled());
  EXPECT_FALSE(guest.client->upgraded);
  // Lifts the pause so that the daily check is the one reason left for turning the next visitor
  // away. That visitor uses the owner's token, so the owner is subject to the check too.
  hub->resume();

  clock.advance(86400s);  // a day later nobody has checked in
  auto due = visit(wsHead());
  EXPECT_EQ(texts(*due.connection),
            (std::vector<std::string>{"HTTP/1.1 101 Switching Protocols", R"({"t":"verify"})"}));
  queue->advance(300ms);
  EXPECT_TRUE(due.connection->isCancelled());
  EXPECT_EQ(hub->clientCount(), 0u);
}

TEST_F(RoutesTest, ViewersDueForTheirCheckAreCutWithinTheSweep) {
  auto v = visit(wsHead());
  ASSERT_EQ(hub->clientCount(), 1u);
  std::size_t before = v.connection->sent.size();
  hub->cutStale();
  EXPECT_EQ(v.connection->sent.size(), before);  // still fresh

  clock.advance(86400s);
  // All day long the viewer answered its pings.
  ASSERT_TRUE(v.connection->deliver(test::maskedFrame(10, "")));
  queue->runUntilIdle();
  // Counted again after the queue has run, so that anything written because a day passed, such as
  // a ping, is not mistaken for the message from cutStale().
  before = v.connection->sent.size();
  hub->cutStale();
  ASSERT_EQ(v.connection->sent.size(), before + 1);
  EXPECT_EQ(texts(*v.connection).back(), R"({"t":"verify"})");
  queue->advance(299ms);
  EXPECT_FALSE(v.connection->isCancelled());
  queue->advance(1ms);
  EXPECT_TRUE(v.connection->isCancelled());
}

TEST_F(RoutesTest, SecureBaseRedirectsPlainPagesButNotTheIconOrSockets) {
  bases->set(kTailscaleAddress, "https://box.tail1.ts.net:9249", true);
  // The path and query move to the secure address unchanged. The key abc belongs to no device, so
  // the redirect does not depend on a valid key.
  auto page = visit("GET /?k=abc HTTP/1.1\r\n");
  EXPECT_EQ(page.connection->allSent(),
            "HTTP/1.1 302 Found\r\nLocation: https://box.tail1.ts.net:9249/?k=abc\r\n"
            "Content-Length: 0\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n");
  EXPECT_EQ(texts(*visit("GET /icon.png HTTP/1.1\r\n").connection)[0], "HTTP/1.1 200 OK");
  EXPECT_EQ(texts(*visit(wsHead()).connection)[0], "HTTP/1.1 101 Switching Protocols");
  // A page that already came in over TLS is served; redirecting it would send the browser round in
  // a circle.
  EXPECT_EQ(texts(*visit("GET / HTTP/1.1\r\n", true).connection)[0], "HTTP/1.1 200 OK");
}

// The secure link belongs to the address it was made for: a phone at home
// that is not on the tailnet cannot resolve the ts.net name, and guests whose
// phones do not trust a private CA keep plain HTTP when redirect is off.
TEST_F(RoutesTest, PlainPagesMoveOnlyToTheSecureLinkOfTheirOwnAddress) {
  // True only where a redirect is in force, not merely where a secure link exists. The hello then
  // carries "https" as its build in place of kPageBuild, which the upgrade cases below look for.
  hub->facts.hasSecureBase = [this](const std::string& address) {
    return !bases->redirectFor(address).empty();
  };
  // None leaves the home address without a secure link, Redirect gives it one that plain pages
  // move to, and Stay gives it one with the redirect switched off.
  enum class Home { None, Redirect, Stay };
  struct Case {
    const char* what;
    Home home;
    const char* address;
    bool secure;
    bool relayed;
    bool upgrade;
    std::string expected;  // the status line and, for a 302, its Location
  };
  const std::string page = "GET /?k=" + pairing->ownerToken() + " HTTP/1.1\r\n";
  const std::string target = "/?k=" + pairing->ownerToken();
  const Case cases[] = {
      {"plain on the Tailscale address", Home::None, kTailscaleAddress, false, false, false,
       "302 https://box.tail1.ts.net:9249" + target},
      {"plain at home without a home certificate", Home::None, kHomeAddress, false, false, false,
       "200"},
      {"plain at home with redirect", Home::Redirect, kHomeAddress, false, false, false,
       "302 https://desk.home.test:9249" + target},
      {"plain at home, redirect off", Home::Stay, kHomeAddress, false, false, false, "200"},
      {"plain on the Tailscale address, home redirect off", Home::Stay, kTailscaleAddress, false,
       false, false, "302 https://box.tail1.ts.net:9249" + target},
      {"relayed, on the relay's listener", Home::Redirect, "127.0.0.1", true, true, false, "200"},
      {"relayed, even if it were not marked secure", Home::Redirect, "127.0.0.1", false, true,
       false, "200"},
      {"upgrade on the Tailscale address", Home::None, kTailscaleAddress, false, false, true,
       "101 build https"},
      {"upgrade at home with redirect", Home::Redirect, kHomeAddress, false, false, true,
       "101 build https"},
      {"upgrade at home, redirect off", Home::Stay, kHomeAddress, false, false, true,
       "101 build " + std::string(kPageBuild)},
      {"upgrade relayed", Home::Redirect, "127.0.0.1", true, true, true,
       "101 build " + std::string(kPageBuild)},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty set, or a home link from an earlier case would still be there
    // for the None cases.
    bases = std::make_shared<SecureBases>();
    bases->set(kTailscaleAddress, "https://box.tail1.ts.net:9249", true);
    // The relay's loopback address has a secure listener in the tests that
    // stand 127.0.0.1 for the Tailscale address; relayed pages still stay.
    bases->set("127.0.0.1", "https://box.tail1.ts.net:9249", true);
    if (c.home != Home::None)
      bases->set(kHomeAddress, "https://desk.home.test:9249", c.home == Home::Redirect);

    auto v = visit(c.upgrade ? wsHead() : page, c.secure, "", c.address, c.relayed);
    const std::string all = v.connection->allSent();
    // "HTTP/1.1 " is nine characters long, so the three-digit status code starts at index 9.
    std::string got = all.substr(9, 3);
    if (got == "302") {
      auto at = all.find("Location: ") + 10;
      got += " " + all.substr(at, all.find("\r\n", at) - at);
    } else if (got == "101") {
      auto sent = texts(*v.connection);
      auto at = sent.size() > 1 ? sent[1].find(R"("build":")") : std::string::npos;
      // The searched text "build":" is nine characters long, so the value starts at at + 9. In
      // {"t":"hello","build":"1794593625" the match is at 13 and the closing quote at 32, which
      // gives 32 - 13 - 9 = 10 characters. A missing hello shows up as its own text instead of an
      // index error.
      got += at == std::string::npos
                 ? " no hello"
                 : " build " + sent[1].substr(at + 9, sent[1].find('"', at + 9) - at - 9);
    }
    EXPECT_EQ(got, c.expected) << c.what;
    v.client->close();
    queue->runUntilIdle();
  }
}

TEST_F(RoutesTest, DecisionsFromTheOwnersPhone) {
  std::string decide = "POST /pair/decide?k=" + pairing->ownerToken() + " HTTP/1.1\r\n";
  auto post = [&](const std::string& body) {
    auto v = visit(decide + "Content-Length: " + std::to_string(body.size()) + "\r\n", false, body);
    std::string all = v.connection->allSent();
    // Joins status and body. In "HTTP/1.1 200 OK" the line break is at 15, so 15 - 9 = 6
    // characters give "200 OK"; the body starts four characters after the start of the blank
    // line's "\r\n\r\n".
    return all.substr(9, all.find("\r\n") - 9) + " " + all.substr(all.find("\r\n\r\n") + 4);
  };
  auto id = std::get<std::string>(
      pairing->submit(pairing->code(), "Guest", PeerAddress::ipv4({192, 168, 1, 2})));
  // A decision without an id is refused and leaves the request waiting, so the next one can still
  // allow it. Repeating that decision gives 410, because the request is no longer open, and the
  // list ends with just the owner and one guest.
  EXPECT_EQ(post(R"({"allow":true})"), R"(400 Bad Request {"error":"id"})");
  EXPECT_EQ(post(R"({"id":")" + id + R"(","allow":true})"), R"(200 OK {"ok":true})");
  EXPECT_EQ(post(R"({"id":")" + id + R"(","allow":true})"), R"(410 Gone {"error":"gone"})");
  EXPECT_EQ(pairing->list().size(), 2u);
}

// A page of another site must not act with a device's cookie.
TEST_F(RoutesTest, ForeignOriginsAreRefusedForSocketsAndPosts) {
  // The sockets and posts here carry no k=, so the cookie, which a browser attaches by itself, is
  // their only key. An origin is accepted if it matches the Host header or the relay given to
  // Routes, and a request without an Origin header passes as well.
  const std::string cookie = "Cookie: velmorin=" + pairing->ownerToken() + "\r\n";
  const std::string ws =
      "GET /ws HTTP/1.1\r\nHost: box:9248\r\nUpgrade: websocket\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" +
      cookie;
  struct Case {
    std::string head;
    const char* status;
  };
  const Case cases[] = {
      {ws + "Origin: http://evil.example\r\n", "HTTP/1.1 403 Forbidden"},
      {ws + "Origin: http://box:9248\r\n", "HTTP/1.1 101 Switching Protocols"},
      {ws + "Origin: https://relay.example\r\n", "HTTP/1.1 101 Switching Protocols"},
      {ws, "HTTP/1.1 101 Switching Protocols"},
      {"POST /pair/decide HTTP/1.1\r\nHost: box:9248\r\nOrigin: http://evil.example\r\n" + cookie +
           "Content-Length: 2\r\n",
       "HTTP/1.1 403 Forbidden"},
      {"GET / HTTP/1.1\r\nHost: box:9248\r\nOrigin: http://evil.example\r\n" + cookie,
       "HTTP/1.1 200 OK"},  // a plain page is only shown
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    // The two-byte body matches the Content-Length: 2 in the POST case; the other cases have no
    // body.
    auto v = visit(c.head, false, c.head.find("POST") == 0 ? "{}" : "");
    ASSERT_FALSE(v.connection->sent.empty());
    EXPECT_EQ(texts(*v.connection)[0], c.status);
  }
}

TEST_F(RoutesTest, TheKeyCookieIsOutOfScriptsReachAndSecureOverTls) {
  const std::string page = "GET /?k=" + pairing->ownerToken() + " HTTP/1.1\r\n";
  // Max-Age is 365 days of 86,400 seconds.
  const std::string line = "Set-Cookie: velmorin=" + pairing->ownerToken() +
                           "; Path=/; Max-Age=31536000; SameSite=Lax; HttpOnly";
  // The line break right after HttpOnly shows that no Secure attribute follows over plain HTTP,
  // where a browser would refuse such a cookie.
  EXPECT_NE(visit(page).connection->allSent().find(line + "\r\n"), std::string::npos);
  EXPECT_NE(visit(page, true).connection->allSent().find(line + "; Secure\r\n"), std::string::npos);
  // A removed device's cookie is dropped by the page it is sent to next.
  auto stale = visit("GET / HTTP/1.1\r\nCookie: velmorin=gone\r\n").connection->allSent();
  // An empty value with Max-Age=0 makes the browser delete the cookie. Path=/ has to equal the
  // path it was set with, or the old one would stay.
  EXPECT_NE(stale.find("Set-Cookie: velmorin=; Path=/; Max-Age=0;"), std::string::npos);
}

}  // namespace
}  // namespace kestrova
