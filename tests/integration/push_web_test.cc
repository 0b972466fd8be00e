// The Web Push sender over real HTTPS on loopback: the real libcurl client,
// trusting only a CA the test makes, sends to a push service of our own
// (node) that checks each request as a push service does. Connections for
// the service's public host are sent to it on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>

#include "access/pairing.h"
#include "base/log.h"
#include "base/secret_file.h"
#include "base/thread_sequence.h"
#include "base/url_text.h"
#include "notify/push.h"
#include "notify/push_key.h"
#include "platform/linux/http_client_curl.h"
#include "tests/support/push_service.h"
#include "tests/support/recording_log.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_ca.h"
#include "tests/support/watched_http_client.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

constexpr char kHost[] = "push.kestrova.test";
constexpr char kOrigin[] = "https://push.kestrova.test";

const std::string annToken = "ann-owner-token-0123456789";
const std::string boToken = "bo-owner-token-0123456789";
const std::string linkToken = "link-token-0123456789";

class PushWebTest : public ::testing::Test {
 protected:
  PushWebTest() {
    std::ofstream(caFile()) << ca.certificatePem();
    auto keys = ca.issue(kHost);
    std::ofstream(folder.path() + "/cert.pem") << keys.certificatePem;
    std::ofstream(folder.path() + "/key.pem") << keys.privateKeyPem;
    service = std::make_unique<test::PushService>(folder.path(), folder.path() + "/cert.pem",
                                                  folder.path() + "/key.pem", kOrigin);
    setLogSink(log);

    // Three owner devices; the support folder is the registry's own.
    support = folder.path() + "/Velmorin";
    std::filesystem::create_directories(support);
    std::string devices = "[";
    for (const auto& [id, token] :
         {std::pair{"aaaaaaaaaaaa", linkToken}, std::pair{"bbbbbbbbbbbb", annToken},
          std::pair{"cccccccccccc", boToken}}) {
      if (devices.size() > 1) devices += ",";
      devices += R"({"id":")" + std::string(id) + R"(","name":")" +
                 (token == linkToken ? "Link from the Mac window" : "Phone") + R"(","token":")" +
                 token +
                 R"(","added":700000000,"owner":true,"verifiedAt":700000000,"passkeys":[]})";
    }
    std::ofstream(support + "/devices.json") << devices << "]";
    pairing = Pairing::create(support, main, main, systemClock());
    std::promise<void> loaded;
    main->post([&] {
      pairing->load();
      loaded.set_value();
    });
    loaded.get_future().wait();
    key = PushKey::loadOrCreate(support + "/push-key");
  }
  ~PushWebTest() override {
    // Answers the client hands back while it stops are dropped unrun.
    replies->stop();
    push.reset();
    http.reset();
    main->stop();
    setLogSink(nullptr);
  }

  void makePush(Duration timeout = 60s) {
    Push::Settings settings;
    settings.computerName = "Desk";
    settings.contact = "ops@kestrova.test";
    settings.timeout = timeout;
    settings.http.connectTo = {std::string(kHost) +
                               ":443:127.0.0.1:" + std::to_string(service->port)};
    push = std::make_unique<Push>(
        key, http,
        [weak = std::weak_ptr(pairing)](const std::string& endpoint) {
          if (auto p = weak.lock()) p->dropPush(endpoint);
        },
        nullptr, systemClock(), replies, settings);
  }

  std::string caFile() const { return folder.path() + "/ca.pem"; }

  // The endpoints devices.json holds, device by device ("" for none).
  std::vector<std::string> storedEndpoints() const {
    const auto devices = boost::json::parse(readWholeFile(support + "/devices.json").content);
    std::vector<std::string> out;
    for (const auto& d : devices.as_array()) {
      const auto* p = d.as_object().if_contains("push");
      out.push_back(p ? std::string(p->at("endpoint").as_string()) : "");
    }
    return out;
  }

  static std::string text(const boost::json::object& o, const char* name) {
    const auto* v = o.if_contains(name);
    return v && v->is_string() ? std::string(v->as_string()) : "<none>";
  }
  static std::string header(const boost::json::object& request, const char* name) {
    return text(request.at("headers").as_object(), name);
  }

  test::TempFolder folder;
  test::TestCA ca;
  std::unique_ptr<test::PushService> service;
  std::shared_ptr<test::RecordingLog> log = std::make_shared<test::RecordingLog>();
  std::string support;
  std::shared_ptr<ThreadSequence> main = std::make_shared<ThreadSequence>("main");
  std::shared_ptr<ThreadSequence> replies = std::make_shared<ThreadSequence>("replies");
  std::shared_ptr<Pairing> pairing;
  std::shared_ptr<PushKey> key;
  std::shared_ptr<test::WatchedHttpClient> http =
      std::make_shared<test::WatchedHttpClient>(std::make_shared<CurlHttpClient>(caFile()));
  std::unique_ptr<Push> push;
};

TEST_F(PushWebTest, GoodPushesPassTheServicesChecksAndAreAccepted) {
  makePush();
  // The service's origin however the endpoint writes it: the default port,
  // upper case, user information.
  const std::vector<PushSubscription> targets = {
      {"https://push.kestrova.test/201/plain", "p256dh", "auth"},
      {"https://Push.Kestrova.TEST:443/201/written-out", "p256dh", "auth"},
      {"https://user:secret@push.kestrova.test/201/user", "p256dh", "auth"},
      {"https://push.kestrova.test/big/ten-megabytes", "p256dh", "auth"},
  };
  push->notify(targets, "req-1", "Ann", false);
  ASSERT_TRUE(http->waitForAnswers(4));

  auto requests = service->waitForRequests(4);
  ASSERT_EQ(requests.size(), 4u);
  std::set<std::string> paths;
  for (const auto& r : requests) {
    paths.insert(text(r, "path"));
    EXPECT_TRUE(r.at("problems").as_array().empty())
        << text(r, "path") << ": " << boost::json::serialize(r.at("problems"));
    EXPECT_EQ(text(r, "method"), "POST");
    EXPECT_EQ(header(r, "ttl"), "120");
    EXPECT_EQ(header(r, "urgency"), "high");
    EXPECT_EQ(header(r, "content-length"), "0");
    EXPECT_TRUE(equalsIgnoringCase(header(r, "host"), kHost)) << header(r, "host");
    EXPECT_EQ(header(r, "authorization").rfind("vapid t=", 0), 0u) << "never the URL's user";
    EXPECT_EQ(header(r, "content-type"), "<none>");
    EXPECT_EQ(header(r, "expect"), "<none>");
    EXPECT_EQ(text(r.at("claims").as_object(), "sub"), "mailto:ops@kestrova.test");
    EXPECT_EQ(r.at("status").as_int64(), 201);
  }
  EXPECT_EQ(paths, (std::set<std::string>{"/201/plain", "/201/written-out", "/201/user",
                                          "/big/ten-megabytes"}));
  EXPECT_EQ(log->lines(), std::vector<std::string>{});
  EXPECT_EQ(storedEndpoints(), (std::vector<std::string>{"", "", ""}));
}

TEST_F(PushWebTest, AGoneSubscriptionLeavesEveryDeviceAndOtherAnswersAreLogged) {
  makePush();
  const std::string gone = "https://push.kestrova.test/410/gone";
  const std::string kept = "https://push.kestrova.test/500/kept";
  pairing->setPush(annToken, PushSubscription{gone, "p", "a"});
  pairing->setPush(boToken, PushSubscription{gone, "p", "a"});
  pairing->setPush(linkToken, PushSubscription{kept, "p", "a"});

  push->send({gone, "p", "a"}, "req", "");
  push->send({kept, "p", "a"}, "req", "");
  push->send({"https://push.kestrova.test/302/moved", "p", "a"}, "req", "");
  ASSERT_TRUE(http->waitForAnswers(3));

  EXPECT_EQ(storedEndpoints(), (std::vector<std::string>{kept, "", ""}));
  auto lines = log->lines();
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines,
            (std::vector<std::string>{"Kestrova push answered 302", "Kestrova push answered 500"}));
  auto requests = service->requests();
  ASSERT_EQ(requests.size(), 3u) << "the redirect is not followed";
  for (const auto& r : requests)
    EXPECT_TRUE(r.at("problems").as_array().empty()) << boost::json::serialize(r);
}

TEST_F(PushWebTest, AServiceThatNeverAnswersFailsAfterTheTimeout) {
  makePush(1s);
  push->notify({{"https://push.kestrova.test/hang/forever", "p", "a"}}, "req", "", false);
  EXPECT_EQ(http->answers(), 0) << "notify does not wait for the service";
  ASSERT_TRUE(http->waitForAnswers(1));

  auto requests = service->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].at("problems").as_array().empty());
  auto lines = log->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("Kestrova push failed: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("timed out"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("/hang/"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace kestrova
