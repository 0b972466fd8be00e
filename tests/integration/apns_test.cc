// The APNs sender over real HTTP/2 on loopback: libcurl trusts only a CA
// made by the test, which vouches for two host names of the test's own;
// connections for them go to stand-ins on 127.0.0.1, so no name is looked
// up and nothing leaves the machine.
#include "notify/apns.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "base/thread_sequence.h"
#include "platform/linux/http_client_curl.h"
#include "tests/support/apns_service.h"
#include "tests/support/ec_test_key.h"
#include "tests/support/recording_log.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_ca.h"
#include "tests/support/tls_test_server.h"
#include "tests/support/watched_http_client.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

constexpr char kProduction[] = "push-production.kestrova.test";
constexpr char kDevelopment[] = "push-development.kestrova.test";
constexpr char kDevice[] = "4f1c9e0a7b2d3c4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6";
constexpr char kKeyId[] = "KEY1234567";
constexpr char kTeamId[] = "TEAM123456";
constexpr char kTopic[] = "com.kestrova.phone";
constexpr char kLink[] = "https://relay.kestrova.test/m/desk/";

class ApnsHttpsTest : public ::testing::Test {
 protected:
  ApnsHttpsTest() {
    setLogSink(log);
    std::ofstream(path("ca.pem")) << ca.certificatePem();
    // One certificate and key for each host name, saved under that name for standIn. The order
    // matters as well: leaves[0] belongs to the production host, and the HTTP/1.1 test picks it by
    // that index.
    for (const char* host : {kProduction, kDevelopment}) {
      auto leaf = ca.issue(host);
      std::ofstream(path(std::string(host) + ".pem")) << leaf.certificatePem;
      std::ofstream(path(std::string(host) + "-key.pem")) << leaf.privateKeyPem;
      leaves.push_back(leaf);
    }
    // The public half of the signing key; standIn passes it on as verifyFile, while the private
    // half goes into the signing folder below.
    std::ofstream(path("provider-public.pem")) << provider.publicPem();
    std::filesystem::create_directories(path("support/signing"));
    // The keyFile entry is a bare file name, and the key itself is written beside this JSON in
    // support/signing. The sender is given only the support folder.
    std::ofstream(path("support/signing/apns.json"))
        << R"({"keyId":")" << kKeyId << R"(","teamId":")" << kTeamId
        << R"(","keyFile":"AuthKey_KEY1234567.p8","topic":")" << kTopic << R"("})";
    std::ofstream(path("support/signing/AuthKey_KEY1234567.p8")) << provider.pkcs8Pem();
  }
  // The reply sequence is stopped first, while the log sink and the members its work may touch
  // still exist.
  ~ApnsHttpsTest() override {
    reply->stop();
    setLogSink(nullptr);
  }

  std::string path(const std::string& name) const { return folder.path() + "/" + name; }

  // `host` must be kProduction or kDevelopment, as the constructor writes certificate files for
  // these two names only.
  std::unique_ptr<test::ApnsService> standIn(const char* host, int status,
                                             const std::string& body) {
    test::ApnsService::Setup s;
    s.certFile = path(std::string(host) + ".pem");
    s.keyFile = path(std::string(host) + "-key.pem");
    s.verifyFile = path("provider-public.pem");
    s.keyId = kKeyId;
    s.teamId = kTeamId;
    s.topic = kTopic;
    s.status = status;
    s.body = body;
    return std::make_unique<test::ApnsService>(s);
  }

  // The sender with the hosts sent to these loopback ports.
  std::unique_ptr<APNs> sender(unsigned short production, unsigned short development) {
    APNs::Settings settings;
    // The order is the order of sending: the tests expect the production host to be asked first
    // and the development host second.
    settings.hosts = {kProduction, kDevelopment};
    settings.link = [] { return std::string(kLink); };
    settings.http.connectTo = {
        std::string(kProduction) + ":443:127.0.0.1:" + std::to_string(production),
        std::string(kDevelopment) + ":443:127.0.0.1:" + std::to_string(development)};
    return std::make_unique<APNs>(path("support"), http, systemClock(), reply, settings);
  }

  test::TempFolder folder;
  test::TestCA ca;
  std::vector<test::TestKeyPair> leaves;
  test::EcTestKey provider;
  std::shared_ptr<test::RecordingLog> log = std::make_shared<test::RecordingLog>();
  std::shared_ptr<ThreadSequence> reply = std::make_shared<ThreadSequence>("apns reply");
  // The wrapper around the curl client lets a test wait for a number of answers and see which URLs
  // were asked, in order.
  std::shared_ptr<test::WatchedHttpClient> http =
      std::make_shared<test::WatchedHttpClient>(std::make_shared<CurlHttpClient>(path("ca.pem")));
};

// An empty result means the service had nothing to object to. A record without a "problems" array
// throws, which fails the test instead of passing as no problems.
std::vector<std::string> problems(const json::value& request) {
  std::vector<std::string> out;
  for (const auto& p : request.at("problems").as_array()) out.emplace_back(p.as_string());
  return out;
}

TEST_F(ApnsHttpsTest, ProductionRefusesTheTokenAndDevelopmentTakesTheSameRequest) {
  auto production = standIn(kProduction, 400, R"({"reason":"BadDeviceToken"})");
  auto development = standIn(kDevelopment, 200, "");
  ASSERT_TRUE(production->port && development->port);
  auto apns = sender(production->port, development->port);
  ASSERT_TRUE(apns->configured());

  // The curly quotes are UTF-8 bytes and the inner ones plain ASCII, so the text needs both JSON
  // escaping and intact multi-byte characters. The literal is split after \x9c because a hex
  // escape takes every hex digit that follows, and the A of Ann is one.
  const std::string body =
      "\xe2\x80\x9c"
      "Ann \"A\"\xe2\x80\x9d wants to use your computer.";
  apns->send(kDevice, "Kestrova", body, "3f9a7c");
  // Two answers are due: the 400 from production, then the 200 from development.
  ASSERT_TRUE(http->waitForAnswers(2));

  auto first = production->nextRequest(10s);
  auto second = development->nextRequest(10s);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(problems(*first), std::vector<std::string>{});
  EXPECT_EQ(problems(*second), std::vector<std::string>{});
  for (const auto* r : {&*first, &*second}) {
    EXPECT_EQ(r->at("method"), "POST");
    EXPECT_EQ(r->at("path").as_string(), std::string("/3/device/") + kDevice);
    EXPECT_EQ(r->at("token").at("claims").at("iss"), kTeamId);
    EXPECT_EQ(r->at("token").at("header").at("kid"), kKeyId);
  }
  // Equal authorization strings show that one provider token serves both hosts, and equal payloads
  // that the message is not changed for the second attempt.
  EXPECT_EQ(first->at("authorization"), second->at("authorization"));
  EXPECT_EQ(first->at("payload"), second->at("payload"));
  // The service reports the payload as text, so it is parsed a second time here before its members
  // can be compared.
  const json::value payload = json::parse(first->at("payload").as_string());
  EXPECT_EQ(payload.at("aps").at("alert").at("body"), body.c_str());
  EXPECT_EQ(payload.at("aps").at("category"), "PAIR");
  EXPECT_EQ(payload.at("mac"), kLink);
  EXPECT_EQ(payload.at("req"), "3f9a7c");

  // Only the refusal is logged. The 200 from development leaves no line, so the list has exactly
  // one entry.
  EXPECT_EQ(log->lines(),
            std::vector<std::string>{std::string("Kestrova APNs ") + kProduction +
                                     R"( answered 400: {"reason":"BadDeviceToken"})"});
  // Neither host may get a further request once development has accepted; the wait is short
  // because nothing is expected.
  EXPECT_FALSE(production->nextRequest(100ms));
  EXPECT_FALSE(development->nextRequest(100ms));
}

TEST_F(ApnsHttpsTest, ADeliveredOrGoneAnswerFromProductionEndsTheSend) {
  for (int status : {200, 410}) {
    SCOPED_TRACE(status);
    auto production =
        standIn(kProduction, status, status == 410 ? R"({"reason":"Unregistered"})" : "");
    auto development = standIn(kDevelopment, 200, "");
    ASSERT_TRUE(production->port && development->port);
    auto apns = sender(production->port, development->port);
    // A sink for each round keeps the lines of one status out of the comparison for the other.
    auto sink = std::make_shared<test::RecordingLog>();
    setLogSink(sink);
    // `http` is shared by both rounds and its counts go on growing, so they are compared with
    // their values before the send. The round for 410 starts at one URL and one answer and waits
    // for the second.
    const std::size_t before = http->urls().size();
    const int answered = http->answers();
    apns->send(kDevice, "Kestrova", "Someone wants to use your computer.", "");
    auto request = production->nextRequest(20s);
    ASSERT_TRUE(request);
    EXPECT_EQ(problems(*request), std::vector<std::string>{});
    ASSERT_TRUE(http->waitForAnswers(answered + 1));
    EXPECT_EQ(http->urls().size() - before, 1u);
    EXPECT_FALSE(development->nextRequest(200ms));
    std::vector<std::string> lines;
    // A 200 leaves `lines` empty: a delivered message is not logged, while a 410 is.
    if (status == 410)
      lines = {std::string("Kestrova APNs ") + kProduction +
               R"( answered 410: {"reason":"Unregistered"})"};
    EXPECT_EQ(sink->lines(), lines);
  }
}

TEST_F(ApnsHttpsTest, AProductionHostThatSpeaksOnlyHttp1IsATransportFailure) {
  // It answers 200, but over HTTP/1.1, which APNs never does.
  test::TlsTestServer production(
      leaves[0].certificatePem, leaves[0].privateKeyPem,
      [](const std::string&) { return test::httpAnswer("200 OK", R"({"x":1})"); });
  auto development = standIn(kDevelopment, 200, "");
  ASSERT_TRUE(development->port);
  auto apns = sender(production.port(), development->port);
  apns->send(kDevice, "Kestrova", "Someone wants to use your computer.", "3f9a7c");
  // The failed exchange with production counts as an answer too, so two are awaited although only
  // one is usable.
  ASSERT_TRUE(http->waitForAnswers(2));
  // The request did reach production, so the failure comes from the protocol of the answer and not
  // from the connection or the certificate.
  EXPECT_EQ(production.requests(), 1);
  auto request = development->nextRequest(10s);
  ASSERT_TRUE(request);
  EXPECT_EQ(problems(*request), std::vector<std::string>{});
  EXPECT_EQ(http->urls(), (std::vector<std::string>{
                              std::string("https://") + kProduction + "/3/device/" + kDevice,
                              std::string("https://") + kDevelopment + "/3/device/" + kDevice}));
  // A transport failure leaves no log line, unlike the 400 and 410 answers in the tests above.
  EXPECT_TRUE(log->lines().empty());
}

}  // namespace
}  // namespace kestrova
