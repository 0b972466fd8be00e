// A guest's whole way in, over real sockets against the program's own
// wiring: the owner reads the code, the guest pairs, is admitted, connects
// and is removed again.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <chrono>
#include <future>
#include <thread>

#include "access/pairing.h"
#include "app/phone_stack.h"
#include "base/io_runtime.h"
#include "platform/linux/transport_asio.h"
#include "server/hub.h"
#include "server/phone_server.h"
#include "tests/support/loopback_phones.h"
#include "tests/support/memory_preferences.h"
#include "tests/support/temp_folder.h"
#include "tests/support/ws_test_client.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

// Runs the phone stack on a loopback port and talks to it as owner and guest, through separate
// WebSocket and HTTP connections. The owner's socket delivers the pairing code, a guest posts that
// code, and the request id in the answer links the guest's wait to the owner's decision. Once
// allowed, the guest holds a key that opens its own socket until the owner forgets the device.
// Tests read replies through small text helpers and compare them with the state behind
// `stack->pairing()`.
std::string member(const std::string& text, const char* key) {
  auto v = json::parse(text);
  // A missing key or a value that is not a string gives "", so callers check for emptiness or
  // length before using the result.
  auto* m = v.as_object().if_contains(key);
  return m && m->is_string() ? std::string(m->as_string()) : "";
}

// Expects a complete answer: the 4 skips the blank line that ends the headers.
std::string body(const std::string& answer) { return answer.substr(answer.find("\r\n\r\n") + 4); }

class GuestJourney : public ::testing::Test {
 protected:
  GuestJourney() {
    PhoneStack::Environment env = test::loopbackPhones(folder.path(), io, transport, prefs);
    std::shared_ptr<Sequence> main = env.main;
    stack = std::make_unique<PhoneStack>(std::move(env));
    test::runOn(*main, [&] {
      stack->load();
      EXPECT_FALSE(stack->listen({"127.0.0.1"}, 0));
    });
    port = stack->server().listeners()[0]->port();
  }
  ~GuestJourney() override {
    stack->stop();
    io.stop();
  }

  // Declaration order matters: members are destroyed in reverse, so the stack goes before the
  // preferences, transport, runtime and folder it was built on.
  test::TempFolder folder;
  IoRuntime io{2};
  AsioTransport transport{io.context()};
  test::MemoryPreferences prefs;
  std::unique_ptr<PhoneStack> stack;
  std::uint16_t port = 0;
};

TEST_F(GuestJourney, PairAdmitConnectAndForget) {
  const std::string ownerKey = stack->pairing()->ownerToken();
  test::WsTestClient owner(port);
  ASSERT_NE(owner.upgrade("/ws?k=" + ownerKey).find("101 Switching Protocols"), std::string::npos);
  auto hello = owner.nextText();
  ASSERT_TRUE(hello);
  EXPECT_NE(hello->find(R"("owner":true,"mac":"Test Box")"), std::string::npos) << *hello;
  // The comma after "pair" keeps this prefix from matching "pairreq" or "pairdone".
  auto pair = owner.nextStartingWith(R"({"t":"pair",)");
  ASSERT_TRUE(pair);
  const std::string code = member(*pair, "code");
  ASSERT_EQ(code.size(), 6u);
  EXPECT_NE(pair->find(R"("every":10000,"link":"https://relay.example.invalid/m/)"),
            std::string::npos);

  // A wrong code is refused, and only after a pause.
  std::string wrong = code == "000000" ? "111111" : "000000";
  auto started = std::chrono::steady_clock::now();
  std::string refused = test::WsTestClient(port).request(
      "POST /pair HTTP/1.1\r\nHost: x\r\n", R"({"code":")" + wrong + R"(","name":"Guest phone"})");
  // Only a lower bound is checked, so a slow machine cannot fail this.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_EQ(refused.substr(0, 22), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(body(refused), R"({"error":"That is not the code on the computer."})");

  // The code read before the wrong guess must still work: one failure does not replace it.
  std::string accepted = test::WsTestClient(port).request(
      "POST /pair HTTP/1.1\r\nHost: x\r\n", R"({"code":")" + code + R"(","name":"Guest phone"})");
  ASSERT_EQ(accepted.substr(0, 15), "HTTP/1.1 200 OK") << accepted;
  const std::string requestId = member(body(accepted), "id");
  ASSERT_FALSE(requestId.empty());
  auto pairreq = owner.nextStartingWith(R"({"t":"pairreq")");
  ASSERT_TRUE(pairreq);
  EXPECT_EQ(*pairreq,
            R"({"t":"pairreq","id":")" + requestId + R"(","name":"Guest phone","renew":false})");

  // The guest waits; the owner's answer releases it.
  auto waiting = std::async(std::launch::async, [&] {
    return test::WsTestClient(port, 30).request("GET /pair/wait?id=" + requestId +
                                                " HTTP/1.1\r\nHost: x\r\n");
  });
  // Still unanswered after 300 ms, so the server holds the request open instead of reporting a
  // pending state.
  ASSERT_EQ(waiting.wait_for(300ms), std::future_status::timeout);
  // Here "owner":false admits the device as a guest, which its hello message must repeat below.
  owner.sendText(R"({"t":"pairdecide","id":")" + requestId + R"(","allow":true,"owner":false})");
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  std::string allowed = waiting.get();
  const std::string guestKey = member(body(allowed), "token");
  ASSERT_EQ(guestKey.size(), 48u) << allowed;
  EXPECT_EQ(member(body(allowed), "status"), "allowed");
  // The cookie must carry the same key as the JSON body. Max-Age is 365 days of 86400 seconds, and
  // the closing line break rules out further attributes.
  EXPECT_NE(allowed.find("Set-Cookie: velmorin=" + guestKey +
                         "; Path=/; Max-Age=31536000; SameSite=Lax; HttpOnly\r\n"),
            std::string::npos);
  EXPECT_TRUE(owner.nextStartingWith(R"({"t":"pairdone","id":")" + requestId + "\"}"));

  test::WsTestClient guest(port);
  ASSERT_NE(guest.upgrade("/ws?k=" + guestKey).find("101"), std::string::npos);
  auto guestHello = guest.nextText();
  ASSERT_TRUE(guestHello);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(guestHello->rfind(R"({"t":"hello","build":"1794593625","owner":false,)", 0), 0u)
      << *guestHello;

  std::string guestId;
  // Forgetting takes a device id, but the guest was given only its key, so the id is looked up by
  // token.
  for (const auto& device : stack->pairing()->list()) {
    if (device.token == guestKey) guestId = device.id;
  }
  ASSERT_FALSE(guestId.empty());
  owner.sendText(R"({"t":"forget","id":")" + guestId + "\"}");
  // Comparing optionals makes a missing message a plain failure instead of a dereference of
  // nothing.
  EXPECT_EQ(guest.nextStartingWith(R"({"t":"bye")"), std::optional<std::string>(R"({"t":"bye"})"));
  EXPECT_TRUE(guest.closedByServer());
  EXPECT_FALSE(stack->pairing()->tokenOK(guestKey));
}

TEST_F(GuestJourney, KeysDecideWhatEachPathAnswers) {
  const std::string key = stack->pairing()->ownerToken();
  struct Case {
    std::string head;
    std::string status;
    std::string contains;
  };
  // A missing or unknown key on the front page gets the pairing page with status 200, while the
  // socket path answers 401. The icon needs no key, and waiting without an id reads as "gone".
  const Case cases[] = {
      {"GET / HTTP/1.1\r\n", "200 OK", "Connect to Test Box"},
      {"GET /?k=" + key + " HTTP/1.1\r\n", "200 OK", "Set-Cookie: velmorin=" + key},
      {"GET / HTTP/1.1\r\nCookie: a=b; velmorin=" + key + "\r\n", "200 OK",
       "<canvas id=\"vframe\">"},
      {"GET /?k=nosuchkey0123456789 HTTP/1.1\r\n", "200 OK", "Connect to Test Box"},
      {"GET /ws HTTP/1.1\r\n", "401 Unauthorized",
       "This link is not valid. Open Kestrova on the computer and pair again."},
      {"GET /health?k=" + key + " HTTP/1.1\r\n", "200 OK", "\r\n\r\nok"},
      {"GET /icon.png HTTP/1.1\r\n", "200 OK", "Content-Type: image/png"},
      {"GET /sw.js?k=" + key + " HTTP/1.1\r\n", "200 OK", "Someone wants to use your computer."},
      {"GET /manifest.webmanifest?k=" + key + " HTTP/1.1\r\n", "200 OK",
       R"("start_url":"./?k=)" + key + R"(","scope":"./")"},
      {"POST /pair/decide?k=" + key + " HTTP/1.1\r\n", "400 Bad Request", R"({"error":"id"})"},
      {"GET /pair/wait HTTP/1.1\r\n", "200 OK", R"({"status":"gone"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    std::string answer = test::WsTestClient(port).request(c.head + "Host: x\r\n");
    // The status begins at offset 9, just after "HTTP/1.1 ".
    EXPECT_EQ(answer.substr(9, c.status.size()), c.status);
    EXPECT_NE(answer.find(c.contains), std::string::npos) << answer.substr(0, 400);
  }
}

// The current code, as the owner's viewer is told it.
// The code the computer shows now, once it is another than `used`. Read from
// the registry: the owner's `pair` messages queue up behind a slow reader, and
// a code two rotations old is no longer taken.
std::string freshCode(Pairing& pairing, const std::string& used) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string code = pairing.code();
    if (code.size() == Pairing::codeLength && code != used) return code;
    std::this_thread::sleep_for(10ms);
  }
  return "";
}

TEST_F(GuestJourney, APeerGuessingCodesLocksOutOnlyItself) {
  const std::string ownerKey = stack->pairing()->ownerToken();
  auto post = [&](const char* from, const std::string& code) {
    return test::WsTestClient(port, 10, from)
        .request("POST /pair HTTP/1.1\r\nHost: x\r\n",
                 R"({"code":")" + code + R"(","name":"Guest phone"})");
  };
  std::string code = stack->pairing()->code();
  std::string wrong = code;
  // Changes just the first digit, wrapping 9 to 0: 123456 becomes 223456 and 923456 becomes
  // 023456.
  wrong[0] = code[0] == '9' ? '0' : char(code[0] + 1);

  // Five wrong codes at once from 127.0.0.2 (each answer takes a second).
  std::vector<std::future<std::string>> guesses;
  for (int i = 0; i < 5; ++i) {
    // Capturing by reference holds because the futures are declared after `post` and `wrong`, and
    // their destructors wait for the tasks.
    guesses.push_back(std::async(std::launch::async, [&] { return post("127.0.0.2", wrong); }));
  }
  int locked = 0;
  for (auto& g : guesses) {
    std::string answer = g.get();
    EXPECT_EQ(answer.substr(0, 22), "HTTP/1.1 403 Forbidden");
    if (answer.find("Too many tries") != std::string::npos) ++locked;
  }
  // The guesses run in parallel, so which answer reports the lockout is unknown; only the count is
  // checked.
  EXPECT_EQ(locked, 1);

  // Read again in case the code changed, so the next refusal comes from the lockout and not from a
  // stale code.
  code = stack->pairing()->code();
  EXPECT_NE(body(post("127.0.0.2", code)).find("Too many tries"), std::string::npos)
      << "the guesser is locked out, right code or not";
  std::string admitted = post("127.0.0.3", code);
  ASSERT_EQ(admitted.substr(0, 15), "HTTP/1.1 200 OK") << admitted;
  // It is only a request: the owner still has to answer it.
  const std::string id = member(body(admitted), "id");
  ASSERT_EQ(stack->pairing()->pendingRequests().size(), 1u);
  EXPECT_EQ(stack->pairing()->pendingRequests()[0].id, id);
  // The one listed device is the owner's; a pending request adds none.
  EXPECT_EQ(stack->pairing()->list().size(), 1u);
}

TEST_F(GuestJourney, APeerHasOneRequestAtATime) {
  test::WsTestClient owner(port);
  ASSERT_NE(owner.upgrade("/ws?k=" + stack->pairing()->ownerToken()).find("101"),
            std::string::npos);
  std::string code;
  auto ask = [&](const char* from, const std::string& name) {
    code = freshCode(*stack->pairing(), code);
    std::string answer = test::WsTestClient(port, 10, from)
                             .request("POST /pair HTTP/1.1\r\nHost: x\r\n",
                                      R"({"code":")" + code + R"(","name":")" + name + "\"}");
    EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK") << answer;
    return member(body(answer), "id");
  };
  std::string first = ask("127.0.0.2", "First try");
  std::string other = ask("127.0.0.3", "Other guest");
  auto waiting = std::async(std::launch::async, [&] {
    return test::WsTestClient(port, 30).request("GET /pair/wait?id=" + first +
                                                " HTTP/1.1\r\nHost: x\r\n");
  });
  ASSERT_EQ(waiting.wait_for(300ms), std::future_status::timeout);
  std::string second = ask("127.0.0.2", "Second try");

  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(body(waiting.get()), R"({"status":"gone"})");
  EXPECT_TRUE(owner.nextStartingWith(R"({"t":"pairdone","id":")" + first + "\"}"));
  auto open = stack->pairing()->pendingRequests();
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[0].id, other);
  EXPECT_EQ(open[1].id, second);

  // A name that is one character but thousands of bytes is no name.
  std::string joined = "a";
  for (int i = 0; i < 1000; ++i)
    joined +=
        "\u200d"
        "a";
  std::string refused =
      test::WsTestClient(port, 10, "127.0.0.4")
          .request("POST /pair HTTP/1.1\r\nHost: x\r\n",
                   R"({"code":")" + stack->pairing()->code() + R"(","name":")" + joined + "\"}");
  EXPECT_EQ(body(refused), R"({"error":"Give this device a name."})");
}

}  // namespace
}  // namespace kestrova
