/*
 * Drives WebAuthn through passkey registration, passkey assertion and the app's own signature
 * check, with a software authenticator standing in for the browser and key. An attempt asks for a
 * challenge bound to a token and a family, builds client data and authenticator data around it,
 * signs where a signature is needed, and hands the result back to the same WebAuthn object. That
 * object remembers outstanding challenges between calls, so the order of calls matters and a retry
 * usually needs a new challenge. Time comes from a fake clock, so expiry is tested without
 * waiting.
 */
#include "access/webauthn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "base/base64.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_authenticator.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using Failure = WebAuthn::Failure;
using Family = WebAuthn::Family;
using test::TestAuthenticator;

// Both tokens have 48 lower-case hex digits, the shape randomToken gives. They differ so that a
// challenge issued to one can be presented with the other.
const std::string token = "0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string otherToken = "fedcba9876543210fedcba9876543210fedcba9876543210";
// The relying party id is the bare host, while the origin adds scheme and port. The first is
// matched through its hash in the authenticator data, the second as text from the client data.
const std::string rpId = "mac.tail1234.ts.net";
const std::string origin = "https://mac.tail1234.ts.net:9249";
const std::string credentialId = "credential-id-0001";

class WebAuthnTest : public ::testing::Test {
 protected:
  // Must stay declared before webAuthn: members are constructed in order of declaration, and
  // webAuthn is built on this clock and follows its later advances.
  test::FakeClock clock;
  WebAuthn webAuthn{clock};
  TestAuthenticator authenticator;
};

// One registration as a browser sends it, open to one change per case.
struct Registration {
  // The token and expectedOrigin are what the server side supplies; type, clientOrigin and
  // challenge go into the browser's client data. Changing one side alone creates a mismatch.
  std::string presentedToken = token;
  std::string expectedOrigin = origin;
  std::string type = "webauthn.create";
  std::string clientOrigin = origin;
  std::string challenge;
  std::uint8_t flags = TestAuthenticator::up | TestAuthenticator::uv | TestAuthenticator::at;
  std::uint32_t counter = 7;
  Bytes cose;
  // The two edit hooks run on finished bytes, after the plain fields above have been used, and an
  // empty hook changes nothing. They reach malformed input that the fields can't express.
  std::function<void(std::string& clientData)> editClientData;
  std::function<void(Bytes& authData)> editAuthData;
  // Wraps the authenticator data for sending. A case replaces it when the wrapper itself has to be
  // wrong.
  std::function<Bytes(const Bytes& authData)> makeObject = TestAuthenticator::attestationObject;
};

TEST_F(WebAuthnTest, ARegistrationGivesThePasskey) {
  std::string challenge = webAuthn.challenge(token, Family::Passkey);
  // 32 bytes are 256 bits, and at 6 bits a character that takes 43 characters without padding.
  EXPECT_EQ(challenge.size(), 43u);
  EXPECT_EQ(base64URLDecode(challenge)->size(), 32u);
  // 0x45 is user present (0x01), user verified (0x04) and attested data included (0x40), the same
  // set that Registration uses by default.
  Bytes data = TestAuthenticator::attested(TestAuthenticator::authData(rpId, 0x45, 7), credentialId,
                                           authenticator.coseKey());
  // The extra text follows the COSE key inside the authenticator data, where extensions may stand,
  // so the key parser has to stop at the end of the key instead of demanding the end of the input.
  auto result = webAuthn.registerPasskey(
      token, rpId, origin, TestAuthenticator::clientData("webauthn.create", challenge, origin),
      TestAuthenticator::attestationObject(data + "trailing bytes are ignored"));
  // The streamed message is evaluated only when the assertion fails. On success std::get<Failure>
  // would throw, as the variant then holds a Passkey.
  ASSERT_TRUE(std::holds_alternative<Passkey>(result)) << WebAuthn::name(std::get<Failure>(result));
  const Passkey& passkey = std::get<Passkey>(result);
  EXPECT_EQ(passkey.rpId, rpId);
  EXPECT_EQ(passkey.credentialId, base64URL(credentialId));
  EXPECT_EQ(passkey.publicKey, authenticator.publicKey());
  EXPECT_EQ(passkey.signCount, 7u);
}

// Each row spoils one thing in a registration that would otherwise pass, so the failure returned
// tells which check caught it. A new row should keep the rest valid, or an earlier check may
// answer first.
TEST_F(WebAuthnTest, EachBadRegistrationFailsAtItsFirstCheck) {
  const Bytes good = authenticator.coseKey();
  Bytes offCurve = authenticator.publicKey();
  // The public key is one prefix byte, then 32 bytes of x and 32 of y, so index 64 is the last
  // byte of y. For a given x only y and p - y lie on the curve, and flipping the lowest bit leaves
  // both.
  offCurve[64] = char(offCurve[64] ^ 1);
  struct Case {
    const char* what;
    std::function<void(Registration&)> change;
    Failure failure;
  };
  // Offsets in the rows follow the authenticator data layout: host hash 0 to 31, flags 32, counter
  // 33 to 36, AAGUID 37 to 52, credential id length 53 and 54, then the id. Thus 36 bytes cut the
  // counter short and 55 end just before the id. The id has 18 characters, so its length is
  // 0x0012; setting byte 53 to 1 makes it 0x0112, or 274, which runs past the data.
  const Case cases[] = {
      {"client data not JSON",
       [](Registration& r) { r.editClientData = [](std::string& c) { c = "{nope"; }; },
       Failure::BadClientData},
      {"client data an array",
       [](Registration& r) { r.editClientData = [](std::string& c) { c = "[]"; }; },
       Failure::BadClientData},
      {"wrong type", [](Registration& r) { r.type = "webauthn.get"; }, Failure::BadClientData},
      {"origin not a string",
       [](Registration& r) {
         // Rebuilds the JSON with a number as origin but keeps the real challenge. The word
         // challenge plus the quote, colon and quote after it are 12 characters, and the next 43
         // are the challenge, so only the origin is wrong.
         r.editClientData = [](std::string& c) {
           c = R"({"type":"webauthn.create","challenge":")" +
               c.substr(c.find("challenge") + 12, 43) + R"(","origin":9249})";
         };
       },
       Failure::BadClientData},
      {"foreign challenge",
       [](Registration& r) { r.challenge = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"; },
       Failure::BadChallenge},
      {"another device's challenge", [](Registration& r) { r.presentedToken = otherToken; },
       Failure::BadChallenge},
      {"origin differing only in port",
       [](Registration& r) { r.clientOrigin = "https://mac.tail1234.ts.net:9248"; },
       Failure::BadOrigin},
      {"plain http origin",
       [](Registration& r) { r.clientOrigin = "http://mac.tail1234.ts.net:9249"; },
       Failure::BadOrigin},
      {"hash of another host",
       [](Registration& r) { r.editAuthData = [](Bytes& a) { a[0] = char(a[0] ^ 0x80); }; },
       Failure::BadAuthData},
      {"user present but not verified",
       [](Registration& r) { r.flags = TestAuthenticator::up | TestAuthenticator::at; },
       Failure::BadAuthData},
      {"verified but not present",
       [](Registration& r) { r.flags = TestAuthenticator::uv | TestAuthenticator::at; },
       Failure::BadAuthData},
      {"no attested data flag",
       [](Registration& r) { r.flags = TestAuthenticator::up | TestAuthenticator::uv; },
       Failure::BadAuthData},
      {"55 bytes", [](Registration& r) { r.editAuthData = [](Bytes& a) { a.resize(55); }; },
       Failure::BadAuthData},
      {"36 bytes", [](Registration& r) { r.editAuthData = [](Bytes& a) { a.resize(36); }; },
       Failure::BadAuthData},
      {"credential id longer than the data",
       [](Registration& r) { r.editAuthData = [](Bytes& a) { a[53] = char(0x01); }; },
       Failure::BadAuthData},
      {"attestation object not CBOR",
       [](Registration& r) { r.makeObject = [](const Bytes&) { return Bytes("\xff"); }; },
       Failure::BadAuthData},
      {"attestation object an array",
       [](Registration& r) {
         // 0x81 opens a CBOR array of one item, so the right bytes sit in the wrong kind of
         // container.
         r.makeObject = [](const Bytes& a) { return "\x81" + test::cbor::bytes(a); };
       },
       Failure::BadAuthData},
      {"authData as text",
       [](Registration& r) {
         // The map has the expected key, but its value is a text string where a byte string is
         // required.
         r.makeObject = [](const Bytes&) {
           return test::cbor::map(1) + test::cbor::text("authData") + test::cbor::text("x");
         };
       },
       Failure::BadAuthData},
      {"RSA key", [&](Registration& r) { r.cose = authenticator.coseKey(-257, 1); },
       Failure::BadKey},
      {"curve 2", [&](Registration& r) { r.cose = authenticator.coseKey(-7, 2); }, Failure::BadKey},
      {"31-byte x",
       [&](Registration& r) {
         // Dropping the first byte of x leaves 31, one short of a P-256 coordinate, while
         // algorithm and curve stay right.
         r.cose = TestAuthenticator::coseKey(-7, 1, authenticator.x().substr(1), authenticator.y());
       },
       Failure::BadKey},
      {"key type OKP",
       [&](Registration& r) {
         // Byte 0 is the map head, byte 1 the label 1 for key type, and byte 2 its value. Writing
         // 1 there changes EC2 (2) to OKP.
         r.cose = good;
         r.cose[2] = char(0x01);
       },
       Failure::BadKey},
      {"COSE key not a map", [](Registration& r) { r.cose = test::cbor::integer(5); },
       Failure::BadKey},
      {"COSE key cut short", [&](Registration& r) { r.cose = good.substr(0, good.size() - 3); },
       Failure::BadKey},
      {"point off the curve",
       [&](Registration& r) {
         // Both coordinates have the right length, so the key parses as COSE and only the curve
         // equation can refuse it.
         r.cose = TestAuthenticator::coseKey(-7, 1, std::string_view(offCurve).substr(1, 32),
                                             std::string_view(offCurve).substr(33, 32));
       },
       Failure::BadKey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Registration r;
    // A new challenge for each row, since an attempt that gets past the type check uses its
    // challenge up and would make later rows fail with BadChallenge.
    r.challenge = webAuthn.challenge(token, Family::Passkey);
    r.cose = good;
    // Runs after the valid defaults are set and before any bytes are built, so a row can override
    // the challenge or key, or install a hook that the steps below call.
    c.change(r);
    std::string clientData = TestAuthenticator::clientData(r.type, r.challenge, r.clientOrigin);
    if (r.editClientData) r.editClientData(clientData);
    Bytes data = TestAuthenticator::attested(TestAuthenticator::authData(rpId, r.flags, r.counter),
                                             credentialId, r.cose);
    if (r.editAuthData) r.editAuthData(data);
    auto result = webAuthn.registerPasskey(r.presentedToken, rpId, r.expectedOrigin, clientData,
                                           r.makeObject(data));
    ASSERT_TRUE(std::holds_alternative<Failure>(result));
    // Compares names instead of enum values so that a mismatch prints readable text.
    EXPECT_EQ(WebAuthn::name(std::get<Failure>(result)), std::string(WebAuthn::name(c.failure)));
  }
}

TEST_F(WebAuthnTest, AChallengeIsUsedOnceWhateverTheOutcome) {
  // A wrong type is refused before the challenge is read, so it stays usable.
  std::string challenge = webAuthn.challenge(token, Family::Passkey);
  // Captures challenge by reference, so assigning to that variable further down changes what the
  // next attempt sends.
  auto attempt = [&](const std::string& type, const std::string& clientOrigin) {
    Bytes data = TestAuthenticator::attested(TestAuthenticator::authData(rpId, 0x45, 1),
                                             credentialId, authenticator.coseKey());
    auto r = webAuthn.registerPasskey(token, rpId, origin,
                                      TestAuthenticator::clientData(type, challenge, clientOrigin),
                                      TestAuthenticator::attestationObject(data));
    return std::holds_alternative<Failure>(r) ? std::string(WebAuthn::name(std::get<Failure>(r)))
                                              : std::string("ok");
  };
  EXPECT_EQ(attempt("webauthn.get", origin), "badClientData");
  // The origin is compared after the challenge has been taken. This failure therefore uses it up,
  // and the wholly correct attempt that follows gets badChallenge.
  EXPECT_EQ(attempt("webauthn.create", "https://elsewhere.example"), "badOrigin");
  EXPECT_EQ(attempt("webauthn.create", origin), "badChallenge");

  std::string good = webAuthn.challenge(token, Family::Passkey);
  challenge = good;
  EXPECT_EQ(attempt("webauthn.create", origin), "ok");
  // Success uses the challenge up as well, so a captured registration can't be replayed.
  EXPECT_EQ(attempt("webauthn.create", origin), "badChallenge");
}

TEST_F(WebAuthnTest, AChallengeServesOnlyTheChecksItWasMadeFor) {
  // An app challenge cannot register or assert a passkey, nor a passkey
  // challenge sign in the app; either way it is used up.
  std::string forApp = webAuthn.challenge(token, Family::App);
  Bytes data = TestAuthenticator::attested(TestAuthenticator::authData(rpId, 0x45, 1), credentialId,
                                           authenticator.coseKey());
  auto registered = webAuthn.registerPasskey(
      token, rpId, origin, TestAuthenticator::clientData("webauthn.create", forApp, origin),
      TestAuthenticator::attestationObject(data));
  ASSERT_TRUE(std::holds_alternative<Failure>(registered));
  EXPECT_EQ(std::get<Failure>(registered), Failure::BadChallenge);
  // Asks with the family the challenge was made for. It would succeed had the failed registration
  // left the challenge in place.
  EXPECT_FALSE(webAuthn.takeChallenge(forApp, token, Family::App));

  std::string forPasskey = webAuthn.challenge(token, Family::Passkey);
  // The signature is valid for these challenge bytes and this key, which leaves the family as the
  // only reason to refuse.
  EXPECT_EQ(webAuthn.assertNative(token, forPasskey, authenticator.publicKey(),
                                  authenticator.sign(*base64URLDecode(forPasskey))),
            Failure::BadChallenge);
  EXPECT_FALSE(webAuthn.takeChallenge(forPasskey, token, Family::Passkey));
}

TEST_F(WebAuthnTest, ChallengesLastTwoMinutes) {
  // All three are issued at the same fake time and differ only in when they are taken: after 119,
  // 120 and 121 seconds.
  std::string young = webAuthn.challenge(token, Family::Passkey);
  std::string old = webAuthn.challenge(token, Family::Passkey);
  std::string exact = webAuthn.challenge(token, Family::Passkey);
  clock.advance(119s);
  EXPECT_TRUE(webAuthn.takeChallenge(young, token, Family::Passkey));
  // Now exactly 120 seconds old. The limit itself is already too late, so a challenge is good only
  // while its age is below two minutes.
  clock.advance(1s);
  EXPECT_FALSE(webAuthn.takeChallenge(exact, token, Family::Passkey));
  clock.advance(1s);
  EXPECT_FALSE(webAuthn.takeChallenge(old, token, Family::Passkey));
  EXPECT_NE(webAuthn.challenge(token, Family::Passkey), webAuthn.challenge(token, Family::Passkey));
  EXPECT_FALSE(webAuthn.takeChallenge("", token, Family::Passkey));
}

TEST_F(WebAuthnTest, AssertionsVerifyTheSignatureAndReportTheCounter) {
  // The stored count is 40, and the rows report 41 and 3 to lie on either side of it. Both come
  // back unchanged, so judging a counter that went down is left to the caller.
  Passkey passkey{rpId, base64URL(credentialId), authenticator.publicKey(), 40};
  struct Case {
    const char* what;
    std::uint32_t counter;
    std::function<void(std::string& type, Bytes& authData, Bytes& signature, Passkey& key)> change;
    std::string outcome;  // the counter, or the failure
  };
  const Case cases[] = {
      {"good", 41, nullptr, "41"},
      {"counter going down is accepted", 3, nullptr, "3"},
      {"wrong type", 41, [](auto& type, auto&, auto&, auto&) { type = "webauthn.create"; },
       "badClientData"},
      {"not verified", 41, [](auto&, Bytes& a, auto&, auto&) { a[32] = 0x01; }, "badAuthData"},
      {"36 bytes", 41, [](auto&, Bytes& a, auto&, auto&) { a.resize(36); }, "badAuthData"},
      {"passkey of another host", 41,
       [](auto&, auto&, auto&, Passkey& k) { k.rpId = "other.host"; }, "badAuthData"},
      {"signature not DER", 41, [](auto&, auto&, Bytes& s, auto&) { s = "not a signature"; },
       "badKey"},
      {"DER with trailing bytes", 41, [](auto&, auto&, Bytes& s, auto&) { s += '\0'; }, "badKey"},
      {"stored key damaged", 41, [](auto&, auto&, auto&, Passkey& k) { k.publicKey.resize(64); },
       "badKey"},
      {"signature over other data", 41, [](auto&, Bytes& a, auto&, auto&) { a += "extensions"; },
       "badSignature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string type = "webauthn.get";
    // 0x05 is user present and user verified, without attested data, giving 37 bytes: hash 32,
    // flags 1, counter 4. The row that writes 0x01 to byte 32 keeps presence and clears
    // verification.
    Bytes data = TestAuthenticator::authData(rpId, 0x05, c.counter);
    // A copy for each row, so that a damaged key or changed host doesn't carry over into the next
    // one.
    Passkey key = passkey;
    std::string challenge = webAuthn.challenge(token, Family::Passkey);
    std::string clientData = TestAuthenticator::clientData(type, challenge, origin);
    Bytes signature = authenticator.signAssertion(data, clientData);
    if (c.change) {
      c.change(type, data, signature, key);
      // The client data holds the type, so it is built again in case the row changed it.
      clientData = TestAuthenticator::clientData(type, challenge, origin);
      // Signs again where the fault lies in validly signed content, so that a stale signature
      // isn't a second fault. The badKey rows are left out because a new signature would overwrite
      // the damaged one, and the badSignature row because its data must differ from what was
      // signed. The wrong type and the 36-byte data keep the old signature, being refused before
      // it counts.
      if (type == "webauthn.get" && data.size() >= 37 && c.outcome != "badSignature" &&
          c.outcome != "badKey") {
        signature = authenticator.signAssertion(data, clientData);
      }
    }
    auto result = webAuthn.assertPasskey(token, key, origin, clientData, data, signature);
    std::string outcome = std::holds_alternative<std::uint32_t>(result)
                              ? std::to_string(std::get<std::uint32_t>(result))
                              : WebAuthn::name(std::get<Failure>(result));
    EXPECT_EQ(outcome, c.outcome);
  }
}

TEST_F(WebAuthnTest, TheAppSignsTheChallengeBytes) {
  TestAuthenticator stranger;
  // assertNative returns an optional failure, so an empty result means the signature was accepted.
  auto check = [&](const std::string& presentedToken, const std::string& challenge,
                   const Bytes& key, const Bytes& signature) {
    auto failure = webAuthn.assertNative(presentedToken, challenge, key, signature);
    return failure ? std::string(WebAuthn::name(*failure)) : std::string("ok");
  };
  // Signs the 32 decoded bytes, not the 43-character text. Both sides must agree on this or each
  // signature fails.
  auto signed_ = [&](const TestAuthenticator& who, const std::string& challenge) {
    return who.sign(*base64URLDecode(challenge));
  };

  std::string c = webAuthn.challenge(token, Family::App);
  EXPECT_EQ(check(token, c, authenticator.publicKey(), signed_(authenticator, c)), "ok");
  // The same arguments as the call that just passed: only the spent challenge makes the
  // difference. That is why each check below begins with a new one.
  EXPECT_EQ(check(token, c, authenticator.publicKey(), signed_(authenticator, c)), "badChallenge");
  c = webAuthn.challenge(token, Family::App);
  EXPECT_EQ(check(otherToken, c, authenticator.publicKey(), signed_(authenticator, c)),
            "badChallenge");
  c = webAuthn.challenge(token, Family::App);
  // A well-formed signature from another key pair gives badSignature, while a key or signature
  // that can't be parsed gives badKey.
  EXPECT_EQ(check(token, c, authenticator.publicKey(), signed_(stranger, c)), "badSignature");
  c = webAuthn.challenge(token, Family::App);
  // Without its leading byte the key has 64 bytes instead of 65 and is refused before any
  // verification.
  EXPECT_EQ(check(token, c, authenticator.publicKey().substr(1), signed_(authenticator, c)),
            "badKey");
  c = webAuthn.challenge(token, Family::App);
  EXPECT_EQ(check(token, c, authenticator.publicKey(), "\x30\x00"), "badKey");
  c = webAuthn.challenge(token, Family::App);
  clock.advance(121s);
  EXPECT_EQ(check(token, c, authenticator.publicKey(), signed_(authenticator, c)), "badChallenge");
}

TEST_F(WebAuthnTest, ChallengesAreSafeFromManyQueues) {
  std::vector<std::thread> threads;
  std::atomic<int> taken{0};
  for (int t = 0; t < 4; ++t) {
    // The threads only count, and the expectation runs after the joins, when no thread touches the
    // counter any more. Each thread takes the challenge it has just been given, so a lost or
    // mixed-up entry lowers the total below 4 * 200 = 800.
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        std::string challenge = webAuthn.challenge(token, Family::Passkey);
        if (webAuthn.takeChallenge(challenge, token, Family::Passkey)) ++taken;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(taken, 800);
}

}  // namespace
}  // namespace kestrova
