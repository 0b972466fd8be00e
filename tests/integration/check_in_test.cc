// The daily check-in over real sockets against the program's own wiring:
// due devices get the check-in page, a guest asks the owner again, and an
// owner checks in with a passkey or the phone app's key. Secure requests go
// through the relay's loopback listener, which counts as secure.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <fstream>
#include <future>

#include "access/device_file.h"
#include "access/pairing.h"
#include "access/webauthn.h"
#include "app/phone_stack.h"
#include "base/base64.h"
#include "base/io_runtime.h"
#include "base/json_text.h"
#include "platform/linux/transport_asio.h"
#include "server/phone_server.h"
#include "tests/support/loopback_phones.h"
#include "tests/support/memory_preferences.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_authenticator.h"
#include "tests/support/ws_test_client.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;
using test::TestAuthenticator;

// The tokens are the devices' keys: a page request or WebSocket carries one as `k`, a POST in the
// velmorin cookie. They differ in every character, so a mix-up shows at once in a failed
// comparison.
const std::string ownerLink = "a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1";
const std::string ownerPhone = "b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2";
const std::string guest = "c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3";
// Quotes, a backslash and a closing script tag: the name must survive both as JSON in messages and
// as a string inside the page's script.
const std::string guestName = "Mira \"the\" \\ phone </script>";
// The port belongs to the Host line and the origin, but not to the passkey's host name, which the
// tests expect as mac.example.test.
const std::string host = "mac.example.test:9250";
const std::string origin = "https://" + host;

// The text after the first blank line; an answer without one counts as having an empty body.
std::string body(const std::string& answer) {
  auto at = answer.find("\r\n\r\n");
  return at == std::string::npos ? "" : answer.substr(at + 4);
}

// The first nine characters are "HTTP/1.1 ". In "HTTP/1.1 200 OK" the line ends at 15, so 15 - 9 =
// 6 characters remain: "200 OK". An answer shorter than nine characters makes substr throw, which
// fails the test.
std::string status(const std::string& answer) { return answer.substr(9, answer.find("\r\n") - 9); }

// A body that is not a JSON object gives an empty object, so that member returns "" and the
// caller's comparison fails with a readable value instead of an exception.
json::object object(const std::string& answer) {
  boost::system::error_code ec;
  auto v = json::parse(body(answer), ec);
  return !ec && v.is_object() ? v.as_object() : json::object{};
}

std::string member(const json::object& o, const char* key) {
  auto* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->as_string()) : "";
}

// `verifiedAt` decides whether the device is due; `added` gets the same time.
PairedDevice record(std::string id, std::string name, std::string token, bool owner,
                    WallTime verifiedAt) {
  PairedDevice d;
  d.id = std::move(id);
  d.name = std::move(name);
  d.token = std::move(token);
  d.owner = owner;
  d.added = verifiedAt;
  d.verifiedAt = verifiedAt;
  return d;
}

class CheckIn : public ::testing::Test {
 protected:
  CheckIn() {
    // Two of the three devices last checked in two days ago: they are due.
    const WallTime now = std::chrono::system_clock::now();
    std::string folderPath = folder.path() + "/Velmorin";
    std::filesystem::create_directories(folderPath);
    // The file has to be complete before stack->load() runs below, as that is where the stack
    // takes its devices from.
    std::ofstream(folderPath + "/devices.json") << encodeDevices({
        record("0000000000aa", std::string(ownerLinkName), ownerLink, true, now),
        record("0000000000bb", "Owner phone", ownerPhone, true, now - 48h),
        record("0000000000cc", guestName, guest, false, now - 48h),
    });
    PhoneStack::Environment env = test::loopbackPhones(folderPath, io, transport, prefs);
    // The angle brackets let the page test see that the name is escaped both in the HTML text and
    // in the script.
    env.macName = "Test <Box>";
    // Port 0, here and in listen below, lets the system pick a free port; the real numbers are
    // read from the listeners afterwards.
    env.relayPort = 0;
    // Copied out now because `env` is moved into the stack on the next line, and the sequence is
    // still needed to run load and listen.
    std::shared_ptr<Sequence> main = env.main;
    stack = std::make_unique<PhoneStack>(std::move(env));
    // Loading and listening belong on the main sequence. Loading comes first, so no request can
    // arrive before the devices are known.
    test::runOn(*main, [&] {
      stack->load();
      EXPECT_FALSE(stack->listen({"127.0.0.1"}, 0));
    });
    // The listeners are told apart by position: the plain one first, the relay's loopback one
    // second.
    plainPort = stack->server().listeners().at(0)->port();
    securePort = stack->server().listeners().at(1)->port();
  }
  // The stack works on the threads of `io`, so it is stopped before they are.
  ~CheckIn() override {
    stack->stop();
    io.stop();
  }

  // One POST /verify… of a device, over the plain or the secure listener.
  std::string post(const std::string& path, const std::string& token, const std::string& json,
                   bool secure = true, const std::string& hostLine = host,
                   const char* from = "127.0.0.1") {
    // Each call opens a connection of its own, and the cookie alone says which device is asking.
    // `hostLine` matters for passkeys, which are bound to a host name.
    return test::WsTestClient(secure ? securePort : plainPort, 10, from)
        .request("POST " + path + " HTTP/1.1\r\nHost: " + hostLine +
                     "\r\nCookie: velmorin=" + token + "\r\n",
                 json);
  }

  // A copy of the record as it is now, so a test can hold an earlier one against a later one. The
  // token must belong to a known device, since the result is dereferenced unchecked.
  PairedDevice stored(const std::string& token) { return *stack->pairing()->device(token); }

  // A passkey registration of `who` for `challenge`, as the page posts it.
  std::string registration(const TestAuthenticator& who, const std::string& credential,
                           const std::string& challenge) {
    // The client data carries the challenge and the https origin, so a caller changes what is
    // being tested by passing a different challenge.
    std::string clientData = TestAuthenticator::clientData("webauthn.create", challenge, origin);
    Bytes authData = TestAuthenticator::attested(
        TestAuthenticator::authData("mac.example.test", 0x45, 10), credential, who.coseKey());
    // All three members travel as base64url, the credential's id included; the same encoded id is
    // what ends up in the stored passkey.
    return R"({"id":")" + base64URL(credential) + R"(","clientDataJSON":")" +
           base64URL(clientData) + R"(","attestationObject":")" +
           base64URL(TestAuthenticator::attestationObject(authData)) + R"("})";
  }

  // A viewer of the owner link device, past its opening.
  std::unique_ptr<test::WsTestClient> ownerViewer() {
    // EXPECT is used because ASSERT cannot return from a function with a result. Reading the hello
    // here leaves only later messages for the caller.
    auto owner = std::make_unique<test::WsTestClient>(plainPort);
    EXPECT_NE(owner->upgrade("/ws?k=" + ownerLink).find("101"), std::string::npos);
    EXPECT_TRUE(owner->nextStartingWith(R"({"t":"hello")"));
    return owner;
  }

  // The order of these members counts: the stack is declared after the folder, the runtime, the
  // transport and the preferences it uses, and so is destroyed before them.
  test::TempFolder folder;
  IoRuntime io{2};
  AsioTransport transport{io.context()};
  test::MemoryPreferences prefs;
  std::unique_ptr<PhoneStack> stack;
  std::uint16_t plainPort = 0;
  std::uint16_t securePort = 0;
  TestAuthenticator authenticator;
};

TEST_F(CheckIn, DueDevicesGetTheCheckInPageForEveryPageRequest) {
  for (const char* path : {"/", "/index.html", "/anything?x=1"}) {
    SCOPED_TRACE(path);
    // The key is appended with "?" or, when the path already has a query, with "&":
    // "/anything?x=1" becomes "/anything?x=1&k=" and the token.
    std::string page = test::WsTestClient(plainPort).request(
        std::string("GET ") + path +
        (std::string(path).find('?') == std::string::npos ? "?" : "&") + "k=" + guest +
        " HTTP/1.1\r\nHost: x\r\n");
    EXPECT_EQ(status(page), "200 OK");
    // The key from the address is also set as a cookie, which is how the page's later requests can
    // name the device.
    EXPECT_NE(page.find("Set-Cookie: velmorin=" + guest + "; Path=/;"), std::string::npos);
    EXPECT_NE(page.find("Verify it’s you"), std::string::npos);
    EXPECT_NE(page.find("before it can use Test &lt;Box&gt;."), std::string::npos);
    EXPECT_NE(page.find("const owner = false;"), std::string::npos);
    EXPECT_NE(page.find(R"(const deviceName = "Mira \"the\" \\ phone \u003c/script>";)"),
              std::string::npos);
    EXPECT_NE(page.find(R"(const macName = "Test \u003cBox>";)"), std::string::npos);
  }
  // The owner's phone is recognised by its cookie alone here, without a key in the address.
  std::string ownerPage = test::WsTestClient(plainPort).request(
      "GET / HTTP/1.1\r\nHost: x\r\nCookie: velmorin=" + ownerPhone + "\r\n");
  EXPECT_NE(ownerPage.find("const owner = true;"), std::string::npos);
  // The counterpart: the owner link checked in just now, so its page must not be the check-in
  // page.
  std::string freshPage =
      test::WsTestClient(plainPort).request("GET /?k=" + ownerLink + " HTTP/1.1\r\nHost: x\r\n");
  EXPECT_EQ(freshPage.find("Verify it’s you"), std::string::npos);

  // The WebSocket turns a due device away with "verify".
  test::WsTestClient socket(plainPort);
  // The upgrade itself succeeds with 101. The refusal comes as a message inside the socket,
  // followed by the server closing it.
  ASSERT_NE(socket.upgrade("/ws?k=" + guest).find("101"), std::string::npos);
  EXPECT_EQ(socket.nextText(), std::optional<std::string>(R"({"t":"verify"})"));
  EXPECT_TRUE(socket.closedByServer());
}

TEST_F(CheckIn, EachEndpointRefusesWhatItMust) {
  struct Case {
    std::string path;
    std::string token;
    std::string json;
    bool secure;
    std::string error;
  };
  // Each row fails at the first check it does not meet. "A" is no valid base64url, since one
  // character holds only 6 bits, and "%%" lies outside the alphabet. The body "[1,2]" is valid
  // JSON without members, so it gets as far as the client data check and fails there, while "{}"
  // from a guest is turned away earlier. A guest asking for passkey options gets the secure link
  // message even over the secure listener.
  const Case cases[] = {
      {"/verify/options", ownerPhone, "", false, "Face ID needs the secure link."},
      {"/verify/options", guest, "", true, "Face ID needs the secure link."},
      {"/verify/ask", ownerPhone, "", true, "Owners verify with Face ID."},
      {"/verify/native/options", guest, "", true, "Owners only."},
      {"/verify/native/check", ownerPhone, R"({"signature":"AA"})", true, "Bad request."},
      {"/verify/native/check", ownerPhone, R"({"challenge":"x","signature":"%%"})", true,
       "Bad request."},
      {"/verify/native/check", guest, R"({"challenge":"x","signature":"AA"})", true,
       "Bad request."},
      {"/verify/native/check", ownerPhone, R"({"challenge":"x","signature":"AA"})", true,
       "No key for this device yet."},
      {"/verify/register", ownerPhone, R"({"clientDataJSON":"A","attestationObject":""})", true,
       "Bad request."},
      {"/verify/register", guest, "{}", true, "Bad request."},
      {"/verify/register", ownerPhone, "[1,2]", true, "Could not set up Face ID (badClientData)."},
      {"/verify/login", ownerPhone, R"({"id":"nope"})", true, "Bad request."},
      {"/verify/register", ownerPhone, "{}", false, "Face ID needs the secure link."},
      {"/verify/login", ownerPhone, "{}", false, "Face ID needs the secure link."},
      {"/verify/nope", ownerPhone, "", true, "Unknown request."},
      {"/verify", ownerPhone, "", true, "Unknown request."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.json);
    std::string answer = post(c.path, c.token, c.json, c.secure);
    EXPECT_EQ(status(answer), "400 Bad Request");
    // quote adds the quotation marks and escapes, so the whole body is compared and not just a
    // part of it.
    EXPECT_EQ(body(answer), R"({"error":)" + quote(c.error) + "}");
  }
}

TEST_F(CheckIn, AGuestAsksAndTheOwnersViewerAnswers) {
  test::WsTestClient owner(plainPort);
  ASSERT_NE(owner.upgrade("/ws?k=" + ownerLink).find("101"), std::string::npos);
  ASSERT_TRUE(owner.nextStartingWith(R"({"t":"hello")"));

  // Asking goes over the plain listener: unlike the passkey endpoints, it does not need the secure
  // one.
  std::string asked = post("/verify/ask", guest, "", false);
  ASSERT_EQ(status(asked), "200 OK") << asked;
  const std::string id = member(object(asked), "id");
  ASSERT_EQ(id.size(), 48u);
  auto pairreq = owner.nextStartingWith(R"({"t":"pairreq")");
  ASSERT_TRUE(pairreq);
  // The message is compared whole: "renew" marks a device checking in again, and the guest's
  // awkward name must arrive escaped.
  EXPECT_EQ(*pairreq, R"({"t":"pairreq","id":")" + id + R"(","name":)" + quote(guestName) +
                          R"(,"renew":true})");

  // The wait request stays open until the owner decides, so it runs on a thread of its own. Still
  // being unanswered after 300 ms shows that it really waits and does not report a pending state
  // at once.
  auto waiting = std::async(std::launch::async, [&] {
    return test::WsTestClient(plainPort, 30)
        .request("GET /pair/wait?id=" + id + " HTTP/1.1\r\nHost: x\r\n");
  });
  ASSERT_EQ(waiting.wait_for(300ms), std::future_status::timeout);
  // The decision asks for owner rights as well; the check of the stored record below shows that a
  // renewal does not grant them.
  owner.sendText(R"({"t":"pairdecide","id":")" + id + R"(","allow":true,"owner":true})");
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  std::string allowed = waiting.get();
  EXPECT_EQ(member(object(allowed), "status"), "allowed");
  // The guest gets its own token back: checking in again makes no new key.
  EXPECT_EQ(member(object(allowed), "token"), guest);

  // Checked in again, and still a guest.
  EXPECT_TRUE(stored(guest).fresh(std::chrono::system_clock::now()));
  EXPECT_FALSE(stored(guest).owner);
  std::string page =
      test::WsTestClient(plainPort).request("GET /?k=" + guest + " HTTP/1.1\r\nHost: x\r\n");
  EXPECT_EQ(page.find("Verify it’s you"), std::string::npos);
  // The canvas belongs to the viewer page, so the guest is let in and not merely spared the
  // check-in page.
  EXPECT_NE(page.find("<canvas id=\"vframe\">"), std::string::npos);
}

TEST_F(CheckIn, AnOwnerRegistersAPasskeyAndLaterLogsInWithIt) {
  std::string options = post("/verify/options", ownerPhone, "");
  ASSERT_EQ(status(options), "200 OK") << options;
  json::object o = object(options);
  // No passkey is stored for this host yet, hence "register"; the same request answers "login"
  // once there is one.
  EXPECT_EQ(member(o, "mode"), "register");
  EXPECT_EQ(member(o, "rpId"), "mac.example.test");
  // The user id is the device's id from the record, encoded, and not its secret token.
  EXPECT_EQ(member(o, "userId"), base64URL("0000000000bb"));
  EXPECT_EQ(member(o, "userName"), "Owner phone");
  std::string challenge = member(o, "challenge");
  // 32 bytes are 256 bits, and at 6 bits a character they take 43 characters of unpadded
  // base64url.
  ASSERT_EQ(challenge.size(), 43u);

  const std::string credential = "credential-0001";
  std::string clientData = TestAuthenticator::clientData("webauthn.create", challenge, origin);
  Bytes authData =
      TestAuthenticator::attested(TestAuthenticator::authData("mac.example.test", 0x45, 10),
                                  credential, authenticator.coseKey());
  std::string registered =
      post("/verify/register", ownerPhone,
           R"({"id":")" + base64URL(credential) + R"(","clientDataJSON":")" +
               base64URL(clientData) + R"(","attestationObject":")" +
               base64URL(TestAuthenticator::attestationObject(authData)) + R"("})");
  ASSERT_EQ(body(registered), R"({"ok":true})") << registered;
  // Kept as a snapshot: its time is compared with the one after the login at the end.
  PairedDevice afterRegister = stored(ownerPhone);
  ASSERT_EQ(afterRegister.passkeys.size(), 1u);
  EXPECT_EQ(afterRegister.passkeys[0].publicKey, authenticator.publicKey());
  EXPECT_TRUE(afterRegister.fresh(std::chrono::system_clock::now()));

  // Later: the options name the passkey, and an assertion signed by the same
  // key checks in, storing the counter even though it went down.
  options = post("/verify/options", ownerPhone, "");
  o = object(options);
  EXPECT_EQ(member(o, "mode"), "login");
  ASSERT_TRUE(o.contains("credentials"));
  EXPECT_EQ(json::serialize(o["credentials"]), "[" + quote(base64URL(credential)) + "]");
  challenge = member(o, "challenge");
  clientData = TestAuthenticator::clientData("webauthn.get", challenge, origin);
  // The counter is 4 here and was 10 at registration, so this is the case where it goes down.
  Bytes assertion = TestAuthenticator::authData("mac.example.test", 0x05, 4);
  // The lambda captures by reference, so it sends whatever `clientData` holds when it is called.
  // The last login relies on that after a new challenge.
  auto login = [&](const std::string& hostLine, const Bytes& signature) {
    return post("/verify/login", ownerPhone,
                R"({"id":")" + base64URL(credential) + R"(","clientDataJSON":")" +
                    base64URL(clientData) + R"(","authenticatorData":")" + base64URL(assertion) +
                    R"(","signature":")" + base64URL(signature) + R"("})",
                true, hostLine);
  };
  // The passkey belongs to another host name than this one.
  EXPECT_EQ(
      body(login("other.example.test:9250", authenticator.signAssertion(assertion, clientData))),
      R"({"error":"Bad request."})");
  // A new authenticator has a key of its own, so the signature does not fit the stored passkey.
  // The answer is badSignature and not badChallenge, which also shows that the refusal for the
  // other host name left the challenge usable.
  EXPECT_EQ(body(login(host, TestAuthenticator().signAssertion(assertion, clientData))),
            R"({"error":"Face ID check failed (badSignature)."})");
  // That failure used the challenge up.
  EXPECT_EQ(body(login(host, authenticator.signAssertion(assertion, clientData))),
            R"({"error":"Face ID check failed (badChallenge)."})");

  // The signature covers the client data and this holds the challenge, so both are made anew
  // before signing again.
  challenge = member(object(post("/verify/options", ownerPhone, "")), "challenge");
  clientData = TestAuthenticator::clientData("webauthn.get", challenge, origin);
  std::string loggedIn = login(host, authenticator.signAssertion(assertion, clientData));
  ASSERT_EQ(body(loggedIn), R"({"ok":true})") << loggedIn;
  PairedDevice afterLogin = stored(ownerPhone);
  // The lower value, 4, has replaced the one from registration.
  EXPECT_EQ(afterLogin.passkeys[0].signCount, 4u);
  EXPECT_GT(afterLogin.verifiedAt, afterRegister.verifiedAt);
}

TEST_F(CheckIn, AnOwnerInTheAppChecksInWithItsKey) {
  // Each call issues a new challenge. The app's endpoints are used over the plain listener
  // throughout this test.
  auto options = [&] { return object(post("/verify/native/options", ownerPhone, "", false)); };
  auto check = [&](const std::string& challenge, const Bytes& signature,
                   const std::string& publicKeyMember) {
    // `publicKeyMember` is raw JSON put in after the signature: either empty or starting with its
    // own comma, as `keyMember` does. An empty one leaves a body with just the challenge and the
    // signature.
    return body(post("/verify/native/check", ownerPhone,
                     R"({"challenge":")" + challenge + R"(","signature":")" + base64URL(signature) +
                         "\"" + publicKeyMember + "}",
                     false));
  };
  const std::string keyMember = R"(,"publicKey":")" + base64URL(authenticator.publicKey()) + "\"";

  json::object first = options();
  EXPECT_EQ(member(first, "mode"), "register");
  std::string c = member(first, "challenge");
  // The app signs the decoded bytes of the challenge, not its base64url text and without any
  // client data around it.
  EXPECT_EQ(check(c, authenticator.sign(*base64URLDecode(c)), keyMember), R"({"ok":true})");
  EXPECT_EQ(stored(ownerPhone).nativeKey, authenticator.publicKey());
  EXPECT_TRUE(stored(ownerPhone).fresh(std::chrono::system_clock::now()));

  json::object second = options();
  // The key stored by the first check turns the mode from "register" to "login".
  EXPECT_EQ(member(second, "mode"), "login");
  c = member(second, "challenge");
  // A public key that does not decode falls back to the stored one.
  EXPECT_EQ(check(c, authenticator.sign(*base64URLDecode(c)), R"(,"publicKey":"@@")"),
            R"({"ok":true})");
  c = member(options(), "challenge");
  // No public key is sent, so the signature of a different authenticator is measured against the
  // stored key and fails.
  EXPECT_EQ(check(c, TestAuthenticator().sign(*base64URLDecode(c)), ""),
            R"({"error":"Face ID check failed (badSignature)."})");
  EXPECT_EQ(stored(ownerPhone).nativeKey, authenticator.publicKey());
}

TEST_F(CheckIn, AGuestAskingFiftyTimesPutsOneRequestBeforeTheOwner) {
  // Connected before the first request, so that this viewer sees every one of them open and close.
  auto owner = ownerViewer();
  std::vector<std::string> ids;
  for (int i = 0; i < 50; ++i) {
    std::string asked = post("/verify/ask", guest, "", false, host, "127.0.0.4");
    ASSERT_EQ(status(asked), "200 OK") << asked;
    ids.push_back(member(object(asked), "id"));
  }
  // Each new request of the same device takes the place of the one before, so of fifty only the
  // last is open.
  auto open = stack->pairing()->pendingRequests();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].id, ids.back());

  // Each earlier request was closed on the owner's screens, as an expired one is.
  for (std::size_t i = 0; i + 1 < ids.size(); ++i) {
    // With 50 ids the loop runs over the first 49, in the order they were asked, and leaves out
    // the last, which is still open. The pairreq messages in between begin differently and are not
    // what is waited for.
    auto done = owner->nextStartingWith(R"({"t":"pairdone","id":")" + ids[i] + "\"}");
    ASSERT_TRUE(done) << i;
  }
  std::string gone = test::WsTestClient(plainPort).request("GET /pair/wait?id=" + ids[0] +
                                                           " HTTP/1.1\r\nHost: x\r\n");
  // Waiting on a request that was replaced is answered with "gone" instead of being held open.
  EXPECT_EQ(body(gone), R"({"status":"gone"})");

  // An owner who connects now is shown the last one.
  test::WsTestClient later(plainPort);
  ASSERT_NE(later.upgrade("/ws?k=" + ownerLink).find("101"), std::string::npos);
  // Open requests are also shown to a viewer that connects later, and here the first one shown
  // must be the newest.
  auto shown = later.nextStartingWith(R"({"t":"pairreq")");
  ASSERT_TRUE(shown);
  EXPECT_NE(shown->find(ids.back()), std::string::npos) << *shown;
}

TEST_F(CheckIn, AnAppKeyOnceSetIsTheOnlyKeyThatChecksIn) {
  auto challenge = [&] {
    return member(object(post("/verify/native/options", ownerPhone, "", false)), "challenge");
  };
  // Every check sends the signer's own public key, so the signature always fits the key in the
  // same body. Whether it passes depends only on which key the server measures it against.
  auto check = [&](const TestAuthenticator& who, const std::string& c) {
    return body(post("/verify/native/check", ownerPhone,
                     R"({"challenge":")" + c + R"(","signature":")" +
                         base64URL(who.sign(*base64URLDecode(c))) + R"(","publicKey":")" +
                         base64URL(who.publicKey()) + "\"}",
                     false));
  };
  std::string c = challenge();
  ASSERT_EQ(check(authenticator, c), R"({"ok":true})");

  // Someone holding the device's key but not its phone posts a key of their
  // own with a signature that matches it.
  TestAuthenticator intruder;
  // A new challenge, so that a refusal can only be about the key.
  c = challenge();
  EXPECT_EQ(check(intruder, c), R"({"error":"Face ID check failed (badSignature)."})");
  // The refused check must not have changed the stored key either, or the phone itself would be
  // locked out.
  EXPECT_EQ(stored(ownerPhone).nativeKey, authenticator.publicKey());
  c = challenge();
  EXPECT_EQ(check(authenticator, c), R"({"ok":true})") << "the phone still checks in";
}

TEST_F(CheckIn, PasskeysNeedTheSecureLinkAndAChallengeMadeForThem) {
  // A challenge issued for the app, used below where one for a passkey is required.
  std::string native =
      member(object(post("/verify/native/options", ownerPhone, "", false)), "challenge");
  // A passkey made over plain HTTP, with the app's challenge: refused.
  std::string plainOrigin = "http://" + host;
  std::string clientData = TestAuthenticator::clientData("webauthn.create", native, plainOrigin);
  Bytes authData = TestAuthenticator::attested(
      TestAuthenticator::authData("mac.example.test", 0x45, 1), "cred", authenticator.coseKey());
  // Sent over the plain listener, the registration is refused for the link, whatever its challenge
  // is.
  std::string overPlain =
      post("/verify/register", ownerPhone,
           R"({"clientDataJSON":")" + base64URL(clientData) + R"(","attestationObject":")" +
               base64URL(TestAuthenticator::attestationObject(authData)) + R"("})",
           false);
  EXPECT_EQ(body(overPlain), R"({"error":"Face ID needs the secure link."})");

  // Now the listener and the origin are right and only the kind of challenge is wrong, so
  // badChallenge can have no other cause.
  native = member(object(post("/verify/native/options", ownerPhone, "", false)), "challenge");
  EXPECT_EQ(body(post("/verify/register", ownerPhone, registration(authenticator, "cred", native))),
            R"({"error":"Could not set up Face ID (badChallenge)."})");
  EXPECT_TRUE(stored(ownerPhone).passkeys.empty());

  // Nor does a passkey challenge sign the app in.
  std::string forPasskey = member(object(post("/verify/options", ownerPhone, "")), "challenge");
  // The other way round: a passkey challenge with a correct signature and matching key is still
  // refused by the app's check, because the two kinds are kept apart.
  EXPECT_EQ(body(post("/verify/native/check", ownerPhone,
                      R"({"challenge":")" + forPasskey + R"(","signature":")" +
                          base64URL(authenticator.sign(*base64URLDecode(forPasskey))) +
                          R"(","publicKey":")" + base64URL(authenticator.publicKey()) + "\"}",
                      false)),
            R"({"error":"Face ID check failed (badChallenge)."})");
  EXPECT_FALSE(stored(ownerPhone).nativeKey);
}

TEST_F(CheckIn, APasskeyIsReplacedOnlyWithTheOwnersYes) {
  // The first passkey for this host is stored at once, without asking anyone.
  std::string c = member(object(post("/verify/options", ownerPhone, "")), "challenge");
  ASSERT_EQ(body(post("/verify/register", ownerPhone, registration(authenticator, "first", c))),
            R"({"ok":true})");
  auto owner = ownerViewer();

  // A second registration for the same host waits for the owner.
  TestAuthenticator replacement;
  // With a passkey stored these options are for a login, yet their challenge serves a registration
  // as well: the request below gets as far as asking the owner.
  c = member(object(post("/verify/options", ownerPhone, "")), "challenge");
  std::string asked = post("/verify/register", ownerPhone, registration(replacement, "second", c));
  ASSERT_EQ(status(asked), "200 OK") << asked;
  // The answer carries the id of a request instead of "ok", and the page can wait on it through
  // /pair/wait as a guest does.
  const std::string id = member(object(asked), "id");
  ASSERT_EQ(id.size(), 48u) << asked;
  // Until the owner decides, the old passkey stays in place and the new one is not listed beside
  // it.
  ASSERT_EQ(stored(ownerPhone).passkeys.size(), 1u);
  EXPECT_EQ(stored(ownerPhone).passkeys[0].publicKey, authenticator.publicKey());
  EXPECT_EQ(owner->nextStartingWith(R"({"t":"pairreq")"),
            std::optional<std::string>(R"({"t":"pairreq","id":")" + id +
                                       R"(","name":"Owner phone","renew":true})"));

  owner->sendText(R"({"t":"pairdecide","id":")" + id + R"(","allow":false})");
  // Waiting for pairdone makes sure the refusal has been dealt with before the stored passkey is
  // read.
  ASSERT_TRUE(owner->nextStartingWith(R"({"t":"pairdone")"));
  EXPECT_EQ(stored(ownerPhone).passkeys[0].publicKey, authenticator.publicKey());

  // The earlier registration used its challenge, so the second attempt starts with a new one.
  c = member(object(post("/verify/options", ownerPhone, "")), "challenge");
  asked = post("/verify/register", ownerPhone, registration(replacement, "second", c));
  const std::string again = member(object(asked), "id");
  ASSERT_EQ(again.size(), 48u) << asked;
  owner->sendText(R"({"t":"pairdecide","id":")" + again + R"(","allow":true})");
  // This request is answered only once the decision is made, so the stored record can be read
  // right after it.
  std::string answer = test::WsTestClient(plainPort).request("GET /pair/wait?id=" + again +
                                                             " HTTP/1.1\r\nHost: x\r\n");
  EXPECT_EQ(member(object(answer), "status"), "allowed");
  // Still one passkey: the new one replaces the old one for this host and is not added to it.
  ASSERT_EQ(stored(ownerPhone).passkeys.size(), 1u);
  EXPECT_EQ(stored(ownerPhone).passkeys[0].publicKey, replacement.publicKey());
  EXPECT_EQ(stored(ownerPhone).passkeys[0].credentialId, base64URL("second"));
}

}  // namespace
}  // namespace kestrova
