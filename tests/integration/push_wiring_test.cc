// The push senders as the program wires them, over real sockets: a guest
// pairs with the phone stack on loopback, and the owner devices' targets (a
// browser's Web Push subscription and the iPhone app's APNs token) each get
// one notification from the real libcurl client, at stand-ins of ours
// (tests/support/push_service.js and apns_service.js) on 127.0.0.1 with
// certificates of a test CA.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "access/pairing.h"
#include "app/phone_stack.h"
#include "base/io_runtime.h"
#include "platform/linux/http_client_curl.h"
#include "platform/linux/transport_asio.h"
#include "tests/support/apns_service.h"
#include "tests/support/ec_test_key.h"
#include "tests/support/loopback_phones.h"
#include "tests/support/memory_preferences.h"
#include "tests/support/push_service.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_ca.h"
#include "tests/support/ws_test_client.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

constexpr char kPushHost[] = "push.kestrova.test";
constexpr char kProduction[] = "apns-production.kestrova.test";
constexpr char kDevelopment[] = "apns-development.kestrova.test";
constexpr char kDevice[] = "0a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f9";
constexpr char kGuestToken[] = "guest-token-0123456789abcdef";

class PushWiringTest : public ::testing::Test {
 protected:
  PushWiringTest() {
    std::ofstream(path("ca.pem")) << ca.certificatePem();
    for (const char* host : {kPushHost, kProduction, kDevelopment}) {
      auto leaf = ca.issue(host);
      std::ofstream(path(std::string(host) + ".pem")) << leaf.certificatePem;
      std::ofstream(path(std::string(host) + "-key.pem")) << leaf.privateKeyPem;
    }
    std::ofstream(path("provider.pem")) << provider.publicPem();
    web = std::make_unique<test::PushService>(folder.path(), path(std::string(kPushHost) + ".pem"),
                                              path(std::string(kPushHost) + "-key.pem"),
                                              std::string("https://") + kPushHost);
    test::ApnsService::Setup s;
    s.certFile = path(std::string(kProduction) + ".pem");
    s.keyFile = path(std::string(kProduction) + "-key.pem");
    s.verifyFile = path("provider.pem");
    s.keyId = "KEY1234567";
    s.teamId = "TEAM123456";
    s.topic = "com.kestrova.phone";
    apns = std::make_unique<test::ApnsService>(s);

    // Two owner devices, one with each kind of target, and a guest.
    const std::string support = path("support");
    std::filesystem::create_directories(support + "/signing");
    std::ofstream(support + "/signing/apns.json")
        << R"({"keyId":"KEY1234567","teamId":"TEAM123456","keyFile":"key.p8",)"
        << R"("topic":"com.kestrova.phone"})";
    std::ofstream(support + "/signing/key.p8") << provider.pkcs8Pem();
    std::ofstream(support + "/devices.json")
        << R"([{"id":"aaaaaaaaaaaa","name":"Laptop","token":"ann-owner-token-0123456789",)"
        << R"("added":700000000,"owner":true,"verifiedAt":700000000,"passkeys":[],)"
        << R"("push":{"endpoint":"https://push.kestrova.test/201/ann","p256dh":"k","auth":"a"}},)"
        << R"({"id":"bbbbbbbbbbbb","name":"iPhone","token":"bo-owner-token-0123456789",)"
        << R"("added":700000000,"owner":true,"verifiedAt":700000000,"passkeys":[],)"
        << R"("push":{"endpoint":"apns:)" << kDevice << R"(","p256dh":"","auth":""}},)"
        << R"({"id":"cccccccccccc","name":"Cy's tablet","token":")" << kGuestToken
        << R"(","added":700000000,"owner":false,"verifiedAt":700000000,"passkeys":[]}])";

    PhoneStack::Environment env = test::loopbackPhones(support, io, transport, prefs);
    env.http = std::make_shared<CurlHttpClient>(path("ca.pem"));
    env.pushContact = "ops@kestrova.test";
    env.apnsHosts = {kProduction, kDevelopment};
    // Development is never reached: production answers 200.
    env.pushHttp.connectTo = {
        std::string(kPushHost) + ":443:127.0.0.1:" + std::to_string(web->port),
        std::string(kProduction) + ":443:127.0.0.1:" + std::to_string(apns->port),
        std::string(kDevelopment) + ":443:127.0.0.1:9"};
    main = env.main;
    stack = std::make_unique<PhoneStack>(std::move(env));
    test::runOn(*main, [&] {
      stack->load();
      EXPECT_FALSE(stack->listen({"127.0.0.1"}, 0));
    });
    port = stack->server().listeners()[0]->port();
  }
  ~PushWiringTest() override {
    stack->stop();
    io.stop();
  }

  std::string path(const std::string& name) const { return folder.path() + "/" + name; }

  // The alert text of the next APNs request, after checking it passed the
  // stand-in's checks.
  std::string nextApnsBody() {
    auto request = apns->nextRequest(10s);
    if (!request) return "(no APNs request)";
    EXPECT_EQ(request->at("problems").as_array().size(), 0u) << json::serialize(*request);
    return std::string(json::parse(request->at("payload").as_string())
                           .at("aps")
                           .at("alert")
                           .at("body")
                           .as_string());
  }

  test::TempFolder folder;
  test::TestCA ca;
  test::EcTestKey provider;
  std::unique_ptr<test::PushService> web;
  std::unique_ptr<test::ApnsService> apns;
  IoRuntime io{2};
  AsioTransport transport{io.context()};
  test::MemoryPreferences prefs;
  std::shared_ptr<Sequence> main;
  std::unique_ptr<PhoneStack> stack;
  std::uint16_t port = 0;
};

TEST_F(PushWiringTest, APairingRequestAndARenewalReachEveryOwnerTargetOnce) {
  EXPECT_TRUE(stack->apnsConfigured());
  std::string code;
  test::runOn(*main, [&] { code = stack->pairing()->code(); });
  const std::string answer = test::WsTestClient(port).request(
      "POST /pair HTTP/1.1\r\nHost: x\r\n", R"({"code":")" + code + R"(","name":"Dee's phone"})");
  ASSERT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK") << answer;

  EXPECT_EQ(nextApnsBody(), "\u201CDee's phone\u201D wants to use Test Box.");
  const auto pushes = web->waitForRequests(1);
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].at("problems").as_array().size(), 0u) << json::serialize(pushes[0]);
  EXPECT_EQ(pushes[0].at("path"), "/201/ann");

  // The guest's daily check asks the owner again.
  test::runOn(*main, [&] { EXPECT_TRUE(stack->pairing()->submitRenew(kGuestToken)); });
  EXPECT_EQ(nextApnsBody(), "\u201CCy's tablet\u201D wants to keep using Test Box today.");
  EXPECT_EQ(web->waitForRequests(2).size(), 2u);
  // Exactly one each.
  EXPECT_FALSE(apns->nextRequest(300ms));
  EXPECT_EQ(web->requests().size(), 2u);
}

}  // namespace
}  // namespace kestrova
