#include "notify/apns.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/base64.h"
#include "notify/es256.h"
#include "tests/support/ec_test_key.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_http_client.h"
#include "tests/support/manual_sequence.h"
#include "tests/support/recording_log.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_keys.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

constexpr char kProduction[] = "push-production.kestrova.test";
constexpr char kDevelopment[] = "push-development.kestrova.test";
constexpr char kLink[] = "https://relay.kestrova.test/m/desk/";
constexpr char kDevice[] = "4f1c9e0a7b2d3c4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6";
const std::string kGoodConfig =
    R"({"keyId":"KEY1234567","teamId":"TEAM123456","keyFile":"AuthKey.p8",)"
    R"("topic":"com.kestrova.phone"})";

std::string text(const std::optional<Bytes>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<not base64url>");
}

// A provider token taken apart: header and claims texts, and whether the
// signature verifies with `key`.
struct Jwt {
  std::string header;
  std::string claims;
  bool verifies = false;
};
Jwt decode(const std::string& token, EVP_PKEY* key) {
  const auto first = token.find('.');
  const auto last = token.rfind('.');
  if (first == std::string::npos || first == last) return {};
  Jwt jwt{text(base64URLDecode(token.substr(0, first))),
          text(base64URLDecode(token.substr(first + 1, last - first - 1)))};
  const auto signature = base64URLDecode(token.substr(last + 1));
  jwt.verifies = signature && es256Verify(key, token.substr(0, last), text(signature));
  return jwt;
}

std::string header(const test::FakeHttpClient::Request& r, const std::string& name) {
  for (const auto& h : r.headers)
    if (h.name == name) return h.value;
  return "<none>";
}

class ApnsTest : public ::testing::Test {
 protected:
  ApnsTest() {
    setLogSink(log);
    std::filesystem::create_directories(folder.path() + "/signing");
  }
  ~ApnsTest() override { setLogSink(nullptr); }

  void write(const std::string& name, const std::string& content) {
    std::ofstream(folder.path() + "/signing/" + name, std::ios::binary) << content;
  }
  void writeGood() {
    write("apns.json", kGoodConfig);
    write("AuthKey.p8", key.pkcs8Pem());
  }

  std::unique_ptr<APNs> make(APNs::Sign sign = {}) {
    APNs::Settings settings;
    settings.hosts = {kProduction, kDevelopment};
    settings.link = [] { return std::string(kLink); };
    settings.http.connectTo = {"push-production.kestrova.test:443:127.0.0.1:9"};
    settings.sign = std::move(sign);
    return std::make_unique<APNs>(folder.path(), http, clock, reply, std::move(settings));
  }

  test::TempFolder folder;
  test::FakeClock clock;
  std::shared_ptr<test::ManualSequence> reply = std::make_shared<test::ManualSequence>(clock);
  std::shared_ptr<test::FakeHttpClient> http = std::make_shared<test::FakeHttpClient>();
  std::shared_ptr<test::RecordingLog> log = std::make_shared<test::RecordingLog>();
  static inline test::EcTestKey key;
};

TEST_F(ApnsTest, OnlyAWholeConfigurationAndAP256KeyMakeTheSenderWork) {
  test::EcTestKey p384("P-384");
  const std::string good = key.pkcs8Pem();
  const std::string missing = "<missing>";
  struct Case {
    const char* name;
    std::string config;
    std::string keyFile = "AuthKey.p8";
    std::string keyText;
    bool configured = false;
  };
  const Case cases[] = {
      {"PKCS#8 key", kGoodConfig, "AuthKey.p8", good, true},
      {"SEC1 key", kGoodConfig, "AuthKey.p8", key.sec1Pem(), true},
      {"other members ignored",
       R"({"keyId":"KEY1234567","teamId":"TEAM123456","keyFile":"AuthKey.p8",)"
       R"("topic":"com.kestrova.phone","note":7,"more":{"a":[1]}})",
       "AuthKey.p8", good, true},
      {"no apns.json", missing, "AuthKey.p8", good},
      {"not JSON", "keyId=KEY1234567", "AuthKey.p8", good},
      {"JSON cut short", kGoodConfig.substr(0, 40), "AuthKey.p8", good},
      {"an array", "[" + kGoodConfig + "]", "AuthKey.p8", good},
      {"topic missing", R"({"keyId":"KEY1234567","teamId":"TEAM123456","keyFile":"AuthKey.p8"})",
       "AuthKey.p8", good},
      {"keyId a number",
       R"({"keyId":1234567,"teamId":"TEAM123456","keyFile":"AuthKey.p8","topic":"com.k"})",
       "AuthKey.p8", good},
      {"teamId null", R"({"keyId":"K","teamId":null,"keyFile":"AuthKey.p8","topic":"com.k"})",
       "AuthKey.p8", good},
      {"line break in the topic",
       R"({"keyId":"K","teamId":"T","keyFile":"AuthKey.p8","topic":"com.k\r\nx-evil: 1"})",
       "AuthKey.p8", good},
      {"NUL in keyFile",
       R"({"keyId":"K","teamId":"T","keyFile":"AuthKey.p8\u0000.txt","topic":"com.k"})",
       "AuthKey.p8", good},
      {"tab in keyId", R"({"keyId":"K\tL","teamId":"T","keyFile":"AuthKey.p8","topic":"com.k"})",
       "AuthKey.p8", good},
      {"DEL in teamId",
       R"({"keyId":"K","teamId":"T\u007f","keyFile":"AuthKey.p8","topic":"com.k"})", "AuthKey.p8",
       good},
      {"C1 control in the topic",
       R"({"keyId":"K","teamId":"T","keyFile":"AuthKey.p8","topic":"com.k\u0085"})", "AuthKey.p8",
       good},
      {"keyFile leaving the folder",
       R"({"keyId":"K","teamId":"T","keyFile":"../outside.p8","topic":"com.k"})", "AuthKey.p8",
       good},
      {"keyFile an absolute path",
       R"({"keyId":"K","teamId":"T","keyFile":"/tmp/outside.p8","topic":"com.k"})", "AuthKey.p8",
       good},
      {"keyFile the folder itself", R"({"keyId":"K","teamId":"T","keyFile":".","topic":"com.k"})",
       "AuthKey.p8", good},
      {"keyFile empty", R"({"keyId":"K","teamId":"T","keyFile":"","topic":"com.k"})", "AuthKey.p8",
       good},
      {"key file missing", kGoodConfig, "AuthKey.p8", missing},
      {"key file empty", kGoodConfig, "AuthKey.p8", ""},
      {"key file not PEM", kGoodConfig, "AuthKey.p8",
       "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQ"},
      {"key file binary", kGoodConfig, "AuthKey.p8",
       std::string("\x30\x81\x87\x02\x01\x00\xff", 7)},
      {"PEM certificate, not a key", kGoodConfig, "AuthKey.p8",
       "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n"},
      {"RSA key", kGoodConfig, "AuthKey.p8", test::rsaKeyPem()},
      {"P-384 key", kGoodConfig, "AuthKey.p8", p384.pkcs8Pem()},
      {"encrypted PKCS#8 key", kGoodConfig, "AuthKey.p8", test::encryptedKeyPem(good)},
      {"encrypted SEC1 key", kGoodConfig, "AuthKey.p8", test::encryptedKeyPem(good, true)},
  };
  test::PasswordPromptWatch prompt;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder support;
    std::filesystem::create_directories(support.path() + "/signing");
    if (c.config != missing) std::ofstream(support.path() + "/signing/apns.json") << c.config;
    if (c.keyText != missing) std::ofstream(support.path() + "/signing/" + c.keyFile) << c.keyText;
    // Where the escaping names would lead: a valid key is there.
    std::ofstream(support.path() + "/outside.p8") << good;
    const std::size_t before = http->requests.size();
    APNs::Settings settings;
    settings.hosts = {kProduction, kDevelopment};
    APNs apns(support.path(), http, clock, reply, settings);
    EXPECT_EQ(apns.configured(), c.configured);
    EXPECT_EQ(apns.bearer().has_value(), c.configured);
    apns.send(kDevice, "Kestrova", "Someone wants to use your computer.", "r1");
    EXPECT_EQ(http->requests.size() - before, c.configured ? 1u : 0u);
  }
  EXPECT_FALSE(prompt.asked());
  EXPECT_TRUE(log->lines().empty());
}

TEST_F(ApnsTest, TheConfigurationIsReadOnceOnFirstUse) {
  auto unconfigured = make();
  auto configured = make();
  EXPECT_FALSE(unconfigured->configured());
  writeGood();
  EXPECT_TRUE(configured->configured());
  std::filesystem::remove_all(folder.path() + "/signing");
  EXPECT_FALSE(unconfigured->configured());
  EXPECT_TRUE(configured->configured());
  configured->send(kDevice, "Kestrova", "Someone wants to use your computer.", "");
  EXPECT_EQ(http->requests.size(), 1u);
}

TEST_F(ApnsTest, TheProviderTokenIsSignedReusedFor40MinutesAndThenRenewed) {
  writeGood();
  clock.setWall(WallTime(1'800'000'000'750ms));
  auto apns = make();
  const auto first = apns->bearer();
  ASSERT_TRUE(first);
  const Jwt jwt = decode(*first, key.key());
  EXPECT_EQ(jwt.header, R"({"alg":"ES256","kid":"KEY1234567"})");
  EXPECT_EQ(jwt.claims, R"({"iss":"TEAM123456","iat":1800000000})");
  EXPECT_TRUE(jwt.verifies);

  clock.advance(39min);
  EXPECT_EQ(apns->bearer(), first);
  clock.advance(59s);
  EXPECT_EQ(apns->bearer(), first);
  clock.advance(1s);  // 40 minutes since the first
  const auto renewed = apns->bearer();
  ASSERT_TRUE(renewed);
  EXPECT_NE(renewed, first);
  const Jwt second = decode(*renewed, key.key());
  EXPECT_EQ(second.claims, R"({"iss":"TEAM123456","iat":1800002400})");
  EXPECT_TRUE(second.verifies);
  clock.advance(1min);
  EXPECT_EQ(apns->bearer(), renewed);

  // Sends use the token of their time, on both hosts.
  apns->send(kDevice, "Kestrova", "x", "r1");
  http->answer(0, 400, "");
  reply->runUntilIdle();
  ASSERT_EQ(http->requests.size(), 2u);
  EXPECT_EQ(header(http->requests[0], "authorization"), "bearer " + *renewed);
  EXPECT_EQ(header(http->requests[1], "authorization"), "bearer " + *renewed);
}

TEST_F(ApnsTest, ASigningFailureGivesNoTokenAndLeavesTheCacheAsItWas) {
  writeGood();
  std::atomic<bool> failing{false};
  std::atomic<int> signings{0};
  auto apns = make([&](EVP_PKEY* k, std::string_view h, std::string_view c) {
    ++signings;
    return failing ? std::nullopt : es256Token(k, h, c);
  });
  const auto first = apns->bearer();
  ASSERT_TRUE(first);

  // While the token is fresh nothing is signed, so nothing can fail.
  failing = true;
  clock.advance(30min);
  EXPECT_EQ(apns->bearer(), first);
  EXPECT_EQ(signings, 1);

  clock.advance(11min);
  EXPECT_EQ(apns->bearer(), std::nullopt);
  apns->send(kDevice, "Kestrova", "x", "r1");
  EXPECT_TRUE(http->requests.empty());
  EXPECT_EQ(signings, 3);

  // The failure stored nothing: the next success is a whole new token,
  // which is then kept.
  failing = false;
  const auto next = apns->bearer();
  ASSERT_TRUE(next);
  EXPECT_NE(next, first);
  EXPECT_TRUE(decode(*next, key.key()).verifies);
  clock.advance(39min);
  EXPECT_EQ(apns->bearer(), next);
  EXPECT_EQ(signings, 4);
  EXPECT_TRUE(log->lines().empty());
}

TEST_F(ApnsTest, IdentifiersAreJsonEscapedInTheToken) {
  struct Case {
    std::string keyId;
    std::string teamId;
    std::string header;  // exact, when the identifiers need no escaping
    std::string claims;
  };
  const Case cases[] = {
      {"ABC123DEFG", "DEF123GHIJ", R"({"alg":"ES256","kid":"ABC123DEFG"})",
       R"({"iss":"DEF123GHIJ","iat":1800000000})"},
      {R"(K"E\Y)", R"(T\"M)", "", ""},
      {"é €", "\"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keyId);
    test::TempFolder support;
    std::filesystem::create_directories(support.path() + "/signing");
    json::object config{{"keyId", c.keyId},
                        {"teamId", c.teamId},
                        {"keyFile", "k.p8"},
                        {"topic", "com.kestrova.phone"}};
    std::ofstream(support.path() + "/signing/apns.json") << json::serialize(config);
    std::ofstream(support.path() + "/signing/k.p8") << key.sec1Pem();
    APNs apns(support.path(), http, clock, reply, {});
    const auto token = apns.bearer();
    ASSERT_TRUE(token);
    const Jwt jwt = decode(*token, key.key());
    EXPECT_TRUE(jwt.verifies);
    if (!c.header.empty()) {
      EXPECT_EQ(jwt.header, c.header);
      EXPECT_EQ(jwt.claims, c.claims);
    }
    boost::system::error_code ec;
    const json::value h = json::parse(jwt.header, ec);
    ASSERT_FALSE(ec) << jwt.header;
    EXPECT_EQ(h.at("alg"), "ES256");
    EXPECT_EQ(h.at("kid"), c.keyId.c_str());
    const json::value claims = json::parse(jwt.claims, ec);
    ASSERT_FALSE(ec) << jwt.claims;
    EXPECT_EQ(claims.at("iss"), c.teamId.c_str());
    EXPECT_EQ(claims.at("iat"), 1'800'000'000);
  }
}

TEST_F(ApnsTest, ARequestCarriesExactlyThePayloadAndHeaders) {
  writeGood();
  auto apns = make();
  const auto provider = apns->bearer();
  ASSERT_TRUE(provider);
  struct Case {
    std::string id;
    std::string payload;
  };
  const Case cases[] = {
      {"3f9a7c",
       R"({"aps":{"alert":{"title":"Kestrova","body":"Someone wants to use your computer."},)"
       R"("sound":"default","interruption-level":"time-sensitive","category":"PAIR"},)"
       R"("mac":"https://relay.kestrova.test/m/desk/","req":"3f9a7c"})"},
      {"", R"({"aps":{"alert":{"title":"Kestrova","body":"Someone wants to use your computer."},)"
           R"("sound":"default","interruption-level":"time-sensitive"},)"
           R"("mac":"https://relay.kestrova.test/m/desk/","req":""})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    http->requests.clear();
    apns->send(kDevice, "Kestrova", "Someone wants to use your computer.", c.id);
    ASSERT_EQ(http->requests.size(), 1u);
    const auto& r = http->requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.url, std::string("https://") + kProduction + "/3/device/" + kDevice);
    EXPECT_EQ(r.body, c.payload);
    ASSERT_EQ(r.headers.size(), 4u);
    EXPECT_EQ(r.headers[0].name, "authorization");
    EXPECT_EQ(r.headers[0].value, "bearer " + *provider);
    EXPECT_EQ(r.headers[1].name, "apns-topic");
    EXPECT_EQ(r.headers[1].value, "com.kestrova.phone");
    EXPECT_EQ(r.headers[2].name, "apns-push-type");
    EXPECT_EQ(r.headers[2].value, "alert");
    EXPECT_EQ(r.headers[3].name, "apns-priority");
    EXPECT_EQ(r.headers[3].value, "10");
    EXPECT_EQ(r.timeout, Duration(60s));
    EXPECT_EQ(r.reply, reply);
    EXPECT_TRUE(r.options.requireHttp2);
    EXPECT_TRUE(r.options.truncateBody);
    EXPECT_EQ(r.options.maxBody, 65536u);
    EXPECT_EQ(r.options.maxRedirects, 0);
    EXPECT_EQ(r.options.schemes, std::vector<std::string>{"https"});
    EXPECT_EQ(r.options.connectTo,
              std::vector<std::string>{"push-production.kestrova.test:443:127.0.0.1:9"});
  }
}

TEST_F(ApnsTest, TitleBodyLinkAndIdAreJsonEscapedInThePayload) {
  writeGood();
  APNs::Settings settings;
  settings.hosts = {kProduction};
  const std::string link = "https://relay.kestrova.test/m/a\"b\\c/";
  settings.link = [&] { return link; };
  APNs apns(folder.path(), http, clock, reply, settings);
  const std::string title = "Kestrova \"desk\" \\ test";
  const std::string body =
      "\xe2\x80\x9c"
      "Ann \"A\" \\ B\xe2\x80\x9d wants\nto use\xe2\x80\xa8"
      "your computer.";
  const std::string id = "id\"\\\n";
  apns.send(kDevice, title, body, id);
  ASSERT_EQ(http->requests.size(), 1u);
  boost::system::error_code ec;
  const json::value payload = json::parse(http->requests[0].body, ec);
  ASSERT_FALSE(ec) << http->requests[0].body;
  EXPECT_EQ(payload.at("aps").at("alert").at("title"), title.c_str());
  EXPECT_EQ(payload.at("aps").at("alert").at("body"), body.c_str());
  EXPECT_EQ(payload.at("aps").at("category"), "PAIR");
  EXPECT_EQ(payload.at("mac"), link.c_str());
  EXPECT_EQ(payload.at("req"), id.c_str());
  // Compact: the only line break is the escaped one.
  EXPECT_EQ(http->requests[0].body.find('\n'), std::string::npos);
}

TEST_F(ApnsTest, ADeviceTokenThatIsNotHexIsNotSent) {
  writeGood();
  auto apns = make();
  for (const std::string& bad :
       {std::string(), std::string("zz"), std::string("ab/../../x"), std::string("ab cd"),
        std::string("ab\r\nx-evil: 1"), std::string("ab?x=1"), std::string("0a\0", 3)}) {
    apns->send(bad, "Kestrova", "x", "r1");
  }
  EXPECT_TRUE(http->requests.empty());
  apns->send("ABCDEF0123456789abcdef", "Kestrova", "x", "r1");
  ASSERT_EQ(http->requests.size(), 1u);
  EXPECT_EQ(http->requests[0].url,
            std::string("https://") + kProduction + "/3/device/ABCDEF0123456789abcdef");
}

TEST_F(ApnsTest, ProductionThenDevelopmentAsTheAnswersSay) {
  writeGood();
  struct Answer {
    long status = 0;  // 0: a transport failure
    std::string body;
  };
  struct Case {
    const char* name;
    std::vector<Answer> answers;  // production, then development
    std::size_t requests;
    std::vector<std::string> lines;
  };
  const std::string p = std::string("Kestrova APNs ") + kProduction + " answered ";
  const std::string d = std::string("Kestrova APNs ") + kDevelopment + " answered ";
  const Case cases[] = {
      {"production 200", {{200, ""}}, 1, {}},
      {"production 200 with a body", {{200, R"({"x":1})"}}, 1, {}},
      {"production 410",
       {{410, R"({"reason":"Unregistered"})"}},
       1,
       {p + R"(410: {"reason":"Unregistered"})"}},
      {"production 400, development 200",
       {{400, R"({"reason":"BadDeviceToken"})"}, {200, ""}},
       2,
       {p + R"(400: {"reason":"BadDeviceToken"})"}},
      {"production unreachable, development 200", {{0, ""}, {200, ""}}, 2, {}},
      {"production 500 without a body, development 410", {{500, ""}, {410, ""}}, 2, {}},
      {"production 301, development 403",
       {{301, "moved"}, {403, R"({"reason":"InvalidProviderToken"})"}},
       2,
       {p + "301: moved", d + R"(403: {"reason":"InvalidProviderToken"})"}},
      {"both 500",
       {{500, "busy"}, {500, R"({"reason":"InternalServerError"})"}},
       2,
       {p + "500: busy", d + R"(500: {"reason":"InternalServerError"})"}},
      {"both unreachable", {{0, ""}, {0, ""}}, 2, {}},
      {"production 429, development 200",
       {{429, R"({"reason":"TooManyRequests"})"}, {200, ""}},
       2,
       {p + R"(429: {"reason":"TooManyRequests"})"}},
  };
  auto apns = make();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http->requests.clear();
    auto sink = std::make_shared<test::RecordingLog>();
    setLogSink(sink);
    apns->send(kDevice, "Kestrova", "Someone wants to use your computer.", "r1");
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
      ASSERT_EQ(http->requests.size(), i + 1);
      if (c.answers[i].status == 0)
        http->fail(i, "Could not connect to server");
      else
        http->answer(i, c.answers[i].status, c.answers[i].body);
      reply->runUntilIdle();
    }
    ASSERT_EQ(http->requests.size(), c.requests);
    EXPECT_EQ(http->requests[0].url,
              std::string("https://") + kProduction + "/3/device/" + kDevice);
    if (c.requests == 2) {
      const auto& first = http->requests[0];
      const auto& second = http->requests[1];
      EXPECT_EQ(second.url, std::string("https://") + kDevelopment + "/3/device/" + kDevice);
      EXPECT_EQ(second.body, first.body);
      EXPECT_EQ(header(second, "authorization"), header(first, "authorization"));
      EXPECT_EQ(header(second, "apns-topic"), "com.kestrova.phone");
      EXPECT_TRUE(second.options.requireHttp2);
      EXPECT_EQ(second.options.connectTo, first.options.connectTo);
    }
    EXPECT_EQ(sink->lines(), c.lines);
  }
}

TEST_F(ApnsTest, AnAnswerIsLoggedOnlyAsTextAndAtMost512Bytes) {
  writeGood();
  const std::string p = std::string("Kestrova APNs ") + kProduction + " answered 400: ";
  // 511 bytes, then a two-byte letter across the limit.
  const std::string across = std::string(511, 'a') + "\xc3\xa9" + "tail";
  // The client's 64 KiB cut, inside a three-byte character.
  const std::string cut = std::string(65534, 'b') + "\xe2\x82";
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"exactly 512 bytes", std::string(512, 'x'), {p + std::string(512, 'x')}},
      {"longer", std::string(600, 'y'), {p + std::string(512, 'y')}},
      {"a character across the limit", across, {p + std::string(511, 'a')}},
      {"cut by the client inside a character", cut, {p + std::string(512, 'b')}},
      {"not UTF-8", "{\"reason\":\"\xff\xfe\"}", {}},
      {"a stray continuation byte", "ok\x80", {}},
      {"empty", "", {}},
      {"UTF-8 with a line break", "caf\xc3\xa9\nx", {p + "caf\xc3\xa9\nx"}},
  };
  APNs::Settings settings;
  settings.hosts = {kProduction};
  APNs apns(folder.path(), http, clock, reply, settings);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sink = std::make_shared<test::RecordingLog>();
    setLogSink(sink);
    http->requests.clear();
    apns.send(kDevice, "Kestrova", "x", "r1");
    ASSERT_EQ(http->requests.size(), 1u);
    http->answer(0, 400, c.body);
    reply->runUntilIdle();
    EXPECT_EQ(sink->lines(), c.lines);
    for (const auto& line : sink->lines()) EXPECT_EQ(line.find(kDevice), std::string::npos);
  }
}

TEST_F(ApnsTest, HostsFromTheBuildSettingText) {
  struct Case {
    std::string text;
    std::vector<std::string> hosts;
  };
  const Case cases[] = {
      {"api.push.apple.com;api.sandbox.push.apple.com",
       {"api.push.apple.com", "api.sandbox.push.apple.com"}},
      {" a.test ; b.test ;", {"a.test", "b.test"}},
      {"only.test", {"only.test"}},
      {";;", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(APNs::parseHosts(c.text), c.hosts) << c.text;
  EXPECT_FALSE(APNs::buildHosts().empty());
}

// Records requests from any thread; the shared fake is for one thread.
class LockedHttpClient final : public HttpClient {
 public:
  void request(std::string, std::string, std::vector<HttpHeader> headers, std::string, Duration,
               std::shared_ptr<Sequence>, Done, HttpOptions) override {
    std::lock_guard lock(mutex);
    authorizations.push_back(headers.at(0).value);
  }
  std::mutex mutex;
  std::vector<std::string> authorizations;
};

TEST_F(ApnsTest, SendsFromTwoThreadsAtOnceShareOneToken) {
  writeGood();
  auto locked = std::make_shared<LockedHttpClient>();
  std::atomic<int> signings{0};
  APNs::Settings settings;
  settings.hosts = {kProduction};
  settings.sign = [&](EVP_PKEY* k, std::string_view h, std::string_view c) {
    ++signings;
    return es256Token(k, h, c);
  };
  SystemClock realClock;
  APNs apns(folder.path(), locked, realClock, reply, settings);
  constexpr int kSends = 50;
  std::atomic<bool> go{false};
  auto sender = [&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < kSends; ++i) apns.send(kDevice, "Kestrova", "x", std::to_string(i));
  };
  std::thread a(sender), b(sender);
  go = true;
  a.join();
  b.join();
  ASSERT_EQ(locked->authorizations.size(), 2u * kSends);
  EXPECT_EQ(signings, 1);
  for (const auto& value : locked->authorizations) EXPECT_EQ(value, locked->authorizations.front());
  EXPECT_TRUE(decode(locked->authorizations.front().substr(7), key.key()).verifies);
}

}  // namespace
}  // namespace kestrova
