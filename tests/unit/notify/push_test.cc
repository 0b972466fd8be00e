#include "notify/push.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/param_build.h>

#include <boost/json.hpp>
#include <memory>

#include "base/base64.h"
#include "base/log.h"
#include "notify/apns_sender.h"
#include "notify/push_key.h"
#include "tests/support/fake_http_client.h"
#include "tests/support/recording_log.h"
#include "tests/unit/access/pairing_fixture.h"

namespace kestrova::test {
namespace {

using namespace std::chrono_literals;

// Reports itself as configured and keeps each alert instead of delivering it. The order list
// belongs to the caller and must outlive this object.
class RecordingApns final : public ApnsSender {
 public:
  struct Sent {
    std::string token, title, body, id;
  };
  explicit RecordingApns(std::vector<std::string>& order) : order_(order) {}
  bool configured() override { return true; }
  void send(const std::string& token, const std::string& title, const std::string& body,
            const std::string& id) override {
    order_.push_back("apns " + token);
    sent.push_back({token, title, body, id});
  }
  std::vector<Sent> sent;

 private:
  std::vector<std::string>& order_;
};

// Notes each request in the order shared with the APNs recorder, then hands
// it to the fake.
class OrderedHttp final : public HttpClient {
 public:
  OrderedHttp(FakeHttpClient& inner, std::vector<std::string>& order)
      : inner_(inner), order_(order) {}
  void request(std::string method, std::string url, std::vector<HttpHeader> headers,
               std::string body, Duration timeout, std::shared_ptr<Sequence> reply, Done done,
               HttpOptions options) override {
    // Noted before the call below, because the URL is moved away there.
    order_.push_back("web " + url);
    inner_.request(std::move(method), std::move(url), std::move(headers), std::move(body), timeout,
                   std::move(reply), std::move(done), std::move(options));
  }

 private:
  // Both are borrowed from the fixture, so they must live longer than this client.
  FakeHttpClient& inner_;
  std::vector<std::string>& order_;
};

const std::string annToken = "ann-owner-token-0123456789";
const std::string guestToken = "0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string linkToken = "link-token-0123456789";

// The owner link, a guest and a second owner.
const std::string threeDevices = R"([
  {"id": "aaaaaaaaaaaa", "name": "Link from the Mac window", "token": ")" +
                                 linkToken + R"(",
   "added": 700000000, "owner": true, "verifiedAt": 700000000, "passkeys": []},
  {"id": "bbbbbbbbbbbb", "name": "Guest", "token": ")" +
                                 guestToken + R"(",
   "added": 700000000, "owner": false, "verifiedAt": 700000000, "passkeys": []},
  {"id": "cccccccccccc", "name": "Ann", "token": ")" +
                                 annToken + R"(",
   "added": 700000000, "owner": true, "verifiedAt": 700000000, "passkeys": []}
])";

// The three dot-separated parts of a token, the first two decoded.
struct Token {
  std::string header, claims, signingInput, signature;
};
// Returns nothing when there are fewer than two dots or when a part does not decode. The signing
// input keeps its encoded form, since the signature was made over those exact characters.
std::optional<Token> split(const std::string& jwt) {
  const auto first = jwt.find('.');
  const auto second = jwt.rfind('.');
  if (first == std::string::npos || first == second) return std::nullopt;
  auto header = base64URLDecode(jwt.substr(0, first));
  auto claims = base64URLDecode(jwt.substr(first + 1, second - first - 1));
  auto signature = base64URLDecode(jwt.substr(second + 1));
  if (!header || !claims || !signature) return std::nullopt;
  return Token{std::string(header->begin(), header->end()),
               std::string(claims->begin(), claims->end()), jwt.substr(0, second),
               std::string(signature->begin(), signature->end())};
}

// Checks a raw r‖s signature with the public key as browsers get it, using
// OpenSSL alone: the point from base64url, the signature as DER.
bool verifiesWithPublicKey(const std::string& publicKey, const std::string& data,
                           const std::string& raw) {
  auto point = base64URLDecode(publicKey);
  // An uncompressed P-256 point is 65 bytes: one format byte and two coordinates of 32. The raw
  // signature is r and s at 32 bytes each, and the fixed offsets below rely on that length.
  if (!point || point->size() != 65 || raw.size() != 64) return false;
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
  OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point->data(), point->size());
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* key = nullptr;
  // On failure key stays null, so the builder, parameters and context can be freed in one place
  // before the check.
  if (ctx && EVP_PKEY_fromdata_init(ctx) == 1)
    EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  if (!key) return false;

  const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
  ECDSA_SIG* sig = ECDSA_SIG_new();
  // ECDSA_SIG_set0 takes over both numbers, so freeing sig frees them too and they must not be
  // freed separately.
  ECDSA_SIG_set0(sig, BN_bin2bn(bytes, 32, nullptr), BN_bin2bn(bytes + 32, 32, nullptr));
  unsigned char* der = nullptr;
  // With der null, OpenSSL allocates the buffer and points der at it; OPENSSL_free releases it
  // below. The length varies, because DER drops leading zero bytes that the raw form keeps.
  const int length = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  // EVP_DigestVerify returns 1 for a match and zero or a negative number otherwise, so the result
  // is compared with 1 rather than tested for truth.
  bool ok = length > 0 && EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key) == 1 &&
            EVP_DigestVerify(md, der, static_cast<std::size_t>(length),
                             reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  EVP_MD_CTX_free(md);
  OPENSSL_free(der);
  EVP_PKEY_free(key);
  return ok;
}

class PushTest : public PairingTest {
 protected:
  // The device file has to be written before load() reads it, and the key must exist before
  // makePush hands it to Push.
  void SetUp() override {
    PairingTest::SetUp();
    writeFile("devices.json", threeDevices);
    load();
    key = PushKey::loadOrCreate(folder + "/push-key");
    setLogSink(log);
    makePush("Desk");
  }
  void TearDown() override {
    // Detaches this fixture's recorder from the process-wide sink, so later tests do not log into
    // it.
    setLogSink(nullptr);
    PairingTest::TearDown();
  }

  // Replaces the current Push, so a test can change the computer name or leave out APNs midway.
  // The recorders are kept, and their contents carry over until the test clears them. The callback
  // reaches pairing through the fixture, so the fixture must outlive push.
  void makePush(std::string computerName, bool withApns = true) {
    Push::Settings settings;
    settings.computerName = std::move(computerName);
    settings.contact = "ops@kestrova.test";
    settings.http.connectTo = {"push.example.net:443:127.0.0.1:9"};
    push = std::make_unique<Push>(
        key, ordered, [this](const std::string& e) { pairing->dropPush(e); },
        withApns ? &apns : nullptr, clock, main, settings);
  }

  static std::string header(const FakeHttpClient::Request& r, const std::string& name) {
    // The name must match in case as well. The marker returned for a missing header tells it apart
    // from one with an empty value.
    for (const auto& h : r.headers)
      if (h.name == name) return h.value;
    return "<none>";
  }
  // The token of a request's Authorization header.
  static std::string tokenOf(const FakeHttpClient::Request& r) {
    const std::string value = header(r, "Authorization");
    const auto start = value.find("t=");
    const auto end = value.find(", k=");
    if (start == std::string::npos || end == std::string::npos) return "";
    // Skips the two characters of "t=". In "vapid t=abc, k=xyz" start is 6 and end is 11, so three
    // characters are taken from position 8.
    return value.substr(start + 2, end - start - 2);
  }

  // The endpoints devices.json holds, device by device ("" for none).
  std::vector<std::string> storedEndpoints() const {
    // Reads the file rather than asking pairing, so it shows what was really saved. The order is
    // that of the array: owner link, guest, Ann.
    std::vector<std::string> out;
    const auto devices = boost::json::parse(readFile("devices.json"));
    for (const auto& d : devices.as_array()) {
      const auto* p = d.as_object().if_contains("push");
      out.push_back(p ? std::string(p->at("endpoint").as_string()) : "");
    }
    return out;
  }

  std::shared_ptr<PushKey> key;
  // Declaration order matters from here on: http and order come before the recorders that refer to
  // them. Members are destroyed in reverse, so push goes first, while what it uses still exists.
  FakeHttpClient http;
  std::vector<std::string> order;
  std::shared_ptr<OrderedHttp> ordered = std::make_shared<OrderedHttp>(http, order);
  RecordingApns apns{order};
  std::shared_ptr<RecordingLog> log = std::make_shared<RecordingLog>();
  std::unique_ptr<Push> push;
};

TEST_F(PushTest, TheTokenIsAnEs256JwtForTheAudienceThatVerifiesWithThePublicKey) {
  const auto jwt = push->jwt("https://push.example.net");
  ASSERT_TRUE(jwt);
  const auto parts = split(*jwt);
  ASSERT_TRUE(parts) << *jwt;
  // Compared as whole strings, so the order of the JSON members and the lack of spaces are fixed
  // as well. The expiry is 43,200 seconds, or twelve hours, after the clock: 1,800,000,000 +
  // 43,200 = 1,800,043,200.
  EXPECT_EQ(parts->header, R"({"typ":"JWT","alg":"ES256"})");
  // The fake clock stands at 1,800,000,000 s.
  EXPECT_EQ(
      parts->claims,
      R"({"aud":"https://push.example.net","exp":1800043200,"sub":"mailto:ops@kestrova.test"})");
  EXPECT_EQ(jwt->find('='), std::string::npos) << "base64url without padding";
  ASSERT_EQ(parts->signature.size(), 64u);
  EXPECT_TRUE(verifiesWithPublicKey(key->publicKey(), parts->signingInput, parts->signature));
  EXPECT_FALSE(
      verifiesWithPublicKey(key->publicKey(), parts->signingInput + "x", parts->signature));

  // A fraction of a second does not round up; every request gets its own token.
  clock.advance(1999ms);
  // The clock now stands at 1,800,000,001.999 s. Cut to 1,800,000,001 and with 43,200 added it
  // gives 1800043201; rounding up would end in 202.
  EXPECT_NE(split(*push->jwt("https://push.example.net"))->claims.find("\"exp\":1800043201,"),
            std::string::npos);
  const PushSubscription target{"https://push.example.net/a", "p", "a"};
  push->send(target, "id", "");
  push->send(target, "id", "");
  ASSERT_EQ(http.requests.size(), 2u);
  EXPECT_NE(tokenOf(http.requests[0]), "");
  // The clock did not move between the two sends, so the claims agree and the difference lies in
  // the randomised signature.
  EXPECT_NE(tokenOf(http.requests[0]), tokenOf(http.requests[1]));
  EXPECT_EQ(split(tokenOf(http.requests[0]))->claims, split(tokenOf(http.requests[1]))->claims);
}

// The audience is the scheme, host and port in normal form. Host letters become lower case, IPv6
// addresses are shortened, and user info, path and query are left out. Port 443 disappears however
// it is written, as 443, 0443 or an empty port, while 8443 stays. An endpoint with another scheme,
// no host or an invalid host or port leads to no request.
TEST_F(PushTest, TheAudienceIsTheEndpointsOrigin) {
  struct Case {
    std::string endpoint;
    std::optional<std::string> audience;  // none: nothing is sent
  } cases[] = {
      {"https://push.example.net/a/b", "https://push.example.net"},
      {"https://push.example.net:8443/a", "https://push.example.net:8443"},
      {"https://push.example.net:443/a", "https://push.example.net"},
      {"https://push.example.net:0443/a", "https://push.example.net"},
      {"https://push.example.net:/a", "https://push.example.net"},
      {"HTTPS://Push.Example.NET/x", "https://push.example.net"},
      {"https://[2001:db8::1]:8443/x", "https://[2001:db8::1]:8443"},
      {"https://[2001:DB8:0:0::1]:443/x", "https://[2001:db8::1]"},
      {"https://10.0.0.7:8443/x?q=1", "https://10.0.0.7:8443"},
      {"https://user:pw@push.example.net/x", "https://push.example.net"},
      {"https://push.example.net/" + std::string(8192, 'p'), "https://push.example.net"},
      {"https:///x", std::nullopt},
      {"push.example.net/x", std::nullopt},
      {"/x", std::nullopt},
      {"not a url", std::nullopt},
      {"http://push.example.net/x", std::nullopt},
      {"wss://push.example.net/x", std::nullopt},
      {"https://push.example.net:99999/x", std::nullopt},
      {"https://push%2Eexample.net/x", std::nullopt},
      {"https://[v1.push]/x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so that an empty list means this endpoint was refused and index 0 is
    // its own request.
    http.requests.clear();
    push->send({c.endpoint, "p", "a"}, "id", "text");
    if (!c.audience) {
      EXPECT_TRUE(http.requests.empty()) << c.endpoint;
      continue;
    }
    ASSERT_EQ(http.requests.size(), 1u) << c.endpoint;
    // Only the audience is normalised; the request goes to the endpoint exactly as it was given.
    EXPECT_EQ(http.requests[0].url, c.endpoint);
    const auto parts = split(tokenOf(http.requests[0]));
    ASSERT_TRUE(parts) << c.endpoint;
    auto claims = boost::json::parse(parts->claims).as_object();
    EXPECT_EQ(claims.at("aud").as_string(), *c.audience) << c.endpoint;
  }
  EXPECT_TRUE(log->lines().empty()) << "refused endpoints are dropped silently";
  EXPECT_TRUE(apns.sent.empty());
}

TEST_F(PushTest, NotifyTellsEveryTargetInOrderWithTheRequestsText) {
  // The "apns:" prefix sends the second target to the APNs sender, which receives the token
  // without the prefix. It sits between two web targets so that handling either kind first would
  // change the recorded order.
  const std::vector<PushSubscription> targets = {
      {"https://push.example.net/first", "p", "a"},
      {"apns:0123456789abcdef0123456789abcdef", "", ""},
      {"https://push.example.net/second", "p", "a"},
  };
  // Renewal changes the sentence only when a name is given: the two unnamed Desk cases expect the
  // same text. An empty computer name becomes "your computer".
  struct Case {
    std::string computer;
    std::string name;
    bool renew;
    std::string text;
  } cases[] = {
      {"Desk", "", false, "Someone wants to use Desk."},
      {"Desk", "", true, "Someone wants to use Desk."},
      {"Desk", "Ann's phone", false, "\u201CAnn's phone\u201D wants to use Desk."},
      {"Desk", "Ann's phone", true, "\u201CAnn's phone\u201D wants to keep using Desk today."},
      {"", "", false, "Someone wants to use your computer."},
      {"", "Bo", false,
       "\u201C"
       "Bo\u201D wants to use your computer."},
      {"", "Bo", true,
       "\u201C"
       "Bo\u201D wants to keep using your computer today."},
  };
  for (const auto& c : cases) {
    // The computer name is fixed when Push is built, so each case needs a new one.
    makePush(c.computer);
    order.clear();
    apns.sent.clear();
    http.requests.clear();
    push->notify(targets, "req-1", c.name, c.renew);
    EXPECT_EQ(order, (std::vector<std::string>{"web https://push.example.net/first",
                                               "apns 0123456789abcdef0123456789abcdef",
                                               "web https://push.example.net/second"}))
        << c.text;
    ASSERT_EQ(apns.sent.size(), 1u);
    EXPECT_EQ(apns.sent[0].title, "Kestrova");
    EXPECT_EQ(apns.sent[0].body, c.text);
    EXPECT_EQ(apns.sent[0].id, "req-1");
    for (const auto& r : http.requests) EXPECT_EQ(r.body, "") << "the text is never sent";
  }

  // Sent on its own with no text, the alert says who wants in generally.
  apns.sent.clear();
  // Push still has the last case's empty computer name here.
  push->send(targets[1], "", "");
  ASSERT_EQ(apns.sent.size(), 1u);
  EXPECT_EQ(apns.sent[0].body, "Someone wants to use your computer.");
  EXPECT_EQ(apns.sent[0].id, "");

  // Without an APNs sender such targets are skipped; the others still go.
  makePush("Desk", false);
  // The single send above also added an entry, which would otherwise come first in the comparison.
  order.clear();
  push->notify(targets, "req-2", "", false);
  EXPECT_EQ(order, (std::vector<std::string>{"web https://push.example.net/first",
                                             "web https://push.example.net/second"}));
}

TEST_F(PushTest, ARequestCarriesExactlyTheVapidHeadersAndNoBody) {
  const std::string endpoint = "https://push.example.net/wpush/v2/AAAA";
  push->send({endpoint, "p256dh-text", "auth-text"}, "req", "a text");
  ASSERT_EQ(http.requests.size(), 1u);
  const auto& r = http.requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.url, endpoint);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(r.timeout, 60s);
  // Answers are to be delivered on the main sequence, which the tests run by hand.
  EXPECT_EQ(r.reply, main);
  ASSERT_EQ(r.headers.size(), 4u);
  // Checking by index fixes the order of the headers along with their values.
  EXPECT_EQ(r.headers[0].name, "Authorization");
  EXPECT_EQ(r.headers[0].value, "vapid t=" + tokenOf(r) + ", k=" + key->publicKey());
  // The 65-byte point is 520 bits; at six bits a character that takes 87 characters without
  // padding.
  EXPECT_EQ(key->publicKey().size(), 87u);
  EXPECT_EQ(r.headers[1].name, "TTL");
  EXPECT_EQ(r.headers[1].value, "120");
  EXPECT_EQ(r.headers[2].name, "Urgency");
  EXPECT_EQ(r.headers[2].value, "high");
  EXPECT_EQ(r.headers[3].name, "Content-Length");
  EXPECT_EQ(r.headers[3].value, "0");
  EXPECT_TRUE(r.options.truncateBody);
  EXPECT_EQ(r.options.maxBody, 64u * 1024);
  EXPECT_EQ(r.options.maxRedirects, 0);
  EXPECT_EQ(r.options.schemes, std::vector<std::string>{"https"});
  EXPECT_EQ(r.options.connectTo, std::vector<std::string>{"push.example.net:443:127.0.0.1:9"})
      << "the caller's options pass through";
}

// Success codes leave no trace, 404 and 410 remove the subscription without a log line, and other
// codes or transport failures log one line and keep it. When an error text contains the endpoint,
// the log says "the endpoint" in its place, so the address stays out.
TEST_F(PushTest, AnswersAreLoggedOrDropTheSubscriptionFromEveryDevice) {
  const std::string endpoint = "https://push.example.net/wpush/shared";
  const std::string other = "https://push.example.net/wpush/other";
  struct Case {
    const char* what;
    std::optional<long> status;  // none: a transport failure
    std::string error;
    std::vector<std::string> lines;
    bool dropped;
  } cases[] = {
      {"created", 201, "", {}, false},
      {"ok", 200, "", {}, false},
      {"gone", 410, "", {}, true},
      {"not found", 404, "", {}, true},
      {"server error", 500, "", {"Kestrova push answered 500"}, false},
      {"redirect", 302, "", {"Kestrova push answered 302"}, false},
      {"too many", 429, "", {"Kestrova push answered 429"}, false},
      {"no connection",
       std::nullopt,
       "Failed to connect to push.example.net port 443",
       {"Kestrova push failed: Failed to connect to push.example.net port 443"},
       false},
      {"an error naming the URL",
       std::nullopt,
       "bad answer from " + endpoint + " (closed)",
       {"Kestrova push failed: bad answer from the endpoint (closed)"},
       false},
  };
  for (const auto& c : cases) {
    // Ann and the guest share a subscription; the owner link has another.
    pairing->setPush(annToken, PushSubscription{endpoint, "p", "a"});
    // Stored again for each case, because a 404 or 410 has removed the shared endpoint from both
    // devices.
    pairing->setPush(guestToken, PushSubscription{endpoint, "p", "a"});
    pairing->setPush(linkToken, PushSubscription{other, "p", "a"});
    http.requests.clear();
    // A new recorder for each case keeps earlier lines out of the comparison.
    log = std::make_shared<RecordingLog>();
    setLogSink(log);

    push->send({endpoint, "p", "a"}, "req", "text");
    ASSERT_EQ(http.requests.size(), 1u) << c.what;
    if (c.status) {
      // The body is filled so that the exact comparison of log lines also shows that none of it is
      // logged.
      http.answer(0, *c.status, std::string(100, 'b'));
    } else {
      http.fail(0, c.error);
    }
    EXPECT_EQ(storedEndpoints().size(), 3u) << c.what;
    EXPECT_TRUE(log->lines().empty()) << c.what << ": handled on the reply sequence";
    // Runs the queued reply; the log line or the drop happens here, not in answer() or fail().
    main->runUntilIdle();

    EXPECT_EQ(log->lines(), c.lines) << c.what;
    // A drop goes by endpoint, so the guest and Ann lose theirs together and the owner link keeps
    // its own. After a 410 the stored list is the other endpoint followed by two empty strings.
    const std::string kept = c.dropped ? "" : endpoint;
    EXPECT_EQ(storedEndpoints(), (std::vector<std::string>{other, kept, kept})) << c.what;
    // Neither the endpoint's path nor the request's token may show up in a log line.
    for (const auto& line : log->lines()) {
      EXPECT_EQ(line.find("/wpush/"), std::string::npos) << line;
      EXPECT_EQ(line.find(tokenOf(http.requests[0])), std::string::npos) << line;
    }
  }
}

}  // namespace
}  // namespace kestrova::test
