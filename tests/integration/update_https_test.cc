// The update check and the libcurl client over real HTTPS on loopback: a
// test CA vouches for the download host, the client trusts only that CA,
// and connections for the production URL are sent to the test server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "app/update.h"
#include "base/thread_sequence.h"
#include "platform/linux/http_client_curl.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_ca.h"
#include "tests/support/tls_test_server.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using test::httpAnswer;
using test::TlsTestServer;

// Runs Update and CurlHttpClient against a TLS server inside the test process and checks the
// answers, the failure reasons and the request heads the server saw. A test first calls serve() to
// choose the certificate and the reply, since options() needs the running server's port to route
// the production name to it. Answers arrive on the main sequence and reach the test thread through
// a promise. The first group of tests goes through Update, the second calls the client directly
// with send(). A responder that returns nullopt leaves the request unanswered.
constexpr char kHost[] = "download.kestrova.test";

class UpdateHttpsTest : public ::testing::Test {
 protected:
  UpdateHttpsTest() {
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // client is given its path.
    std::ofstream(caFile()) << ca.certificatePem();
    http = std::make_shared<CurlHttpClient>(caFile());
  }
  // Jobs on main use the fixture's members through this, so main is stopped before any of them is
  // destroyed.
  ~UpdateHttpsTest() override { main->stop(); }

  std::string caFile() const { return folder.path() + "/ca.pem"; }

  // The new server is built before the old one is destroyed. Options taken earlier still name the
  // old port, so call options() again after each serve().
  void serve(TlsTestServer::Respond respond, const test::TestKeyPair& keys) {
    server = std::make_unique<TlsTestServer>(keys.certificatePem, keys.privateKeyPem,
                                             std::move(respond));
  }
  void serve(TlsTestServer::Respond respond) { serve(std::move(respond), ca.issue(kHost)); }

  HttpOptions options() const {
    HttpOptions o;
    o.connectTo = {std::string(kHost) + ":443:127.0.0.1:" + std::to_string(server->port())};
    return o;
  }

  // Runs one user's check on the main sequence and waits for its answer
  // (the network's time, not a timer of the program).
  Update::Outcome checkNow(Duration timeout = 20s) {
    Update::Settings settings;
    settings.host = kHost;
    settings.current = "1.2";
    settings.timeout = timeout;
    settings.http = options();
    std::promise<Update::Outcome> done;
    // The job refers to locals of this function, which is sound only because the function waits
    // for the answer below.
    main->post([&] {
      update = Update::create(http, main, nullptr, settings);
      update->checkNow([&](Update::Outcome o) {
        // Stored before the promise is fulfilled, so the test thread can read found once
        // checkNow() has returned.
        if (update->available()) found = *update->available();
        done.set_value(o);
      });
    });
    auto future = done.get_future();
    // Longer than the default 20 s timeout, so the check's own failure is reported before this
    // wait gives up. ASSERT_EQ cannot be used in a function that returns a value.
    EXPECT_EQ(future.wait_for(30s), std::future_status::ready);
    return future.get();
  }

  test::TempFolder folder;
  test::TestCA ca;
  std::shared_ptr<ThreadSequence> main = std::make_shared<ThreadSequence>("main");
  std::shared_ptr<CurlHttpClient> http;
  std::unique_ptr<TlsTestServer> server;
  std::shared_ptr<Update> update;
  std::optional<Update::Available> found;
};

const std::string kManifest =
    R"({"version":"1.5","url":"https://download.kestrova.test/kestrova-1.5.tar.gz"})";

TEST_F(UpdateHttpsTest, AGoodManifestFromTheTrustedHostBecomesAvailable) {
  std::string head;
  serve([&](const std::string& h) {
    head = h;
    return httpAnswer("200 OK", kManifest, "Content-Type: application/json\r\n");
  });
  auto outcome = checkNow();
  EXPECT_EQ(outcome.kind, Update::Outcome::Kind::Found) << outcome.reason;
  ASSERT_TRUE(found);
  EXPECT_EQ(found->version, "1.5");
  EXPECT_EQ(found->url, "https://download.kestrova.test/kestrova-1.5.tar.gz");
  // Searching backwards from position 0 can match only at the very start, so this tests a prefix.
  EXPECT_EQ(head.rfind("GET /download/version.json HTTP/1.1\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("Host: download.kestrova.test\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("Cookie"), std::string::npos) << head;
}

TEST_F(UpdateHttpsTest, AnswersThatAreNotAGoodManifestLeaveNothingAvailable) {
  test::TestCA other("Another CA");
  struct Case {
    const char* name;
    std::string answer;
    test::TestKeyPair keys;
    std::string reasonHas;
  };
  // Each case spoils one thing. The first has the right name but a signer the client does not
  // know, the second a known signer but the wrong name. The 404 carries a valid manifest, so only
  // its status can fail it. The large bodies are the manifest padded with spaces to 65537 bytes,
  // still valid JSON but one byte over 65536.
  const Case cases[] = {
      {"a certificate from another CA", httpAnswer("200 OK", kManifest), other.issue(kHost),
       "certificate"},
      {"a certificate for another name", httpAnswer("200 OK", kManifest),
       ca.issue("elsewhere.kestrova.test"), "certificate"},
      {"404 with a manifest", httpAnswer("404 Not Found", kManifest), ca.issue(kHost),
       "the server answered 404"},
      {"a declared body of 64 KiB + 1",
       httpAnswer("200 OK", kManifest + std::string(65537 - kManifest.size(), ' ')),
       ca.issue(kHost), "the answer is larger than 65536 bytes"},
      {"an undeclared body of 64 KiB + 1",
       "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + kManifest +
           std::string(65537 - kManifest.size(), ' '),
       ca.issue(kHost), "the answer is larger than 65536 bytes"},
      {"a redirect to http",
       httpAnswer("302 Found", "",
                  "Location: http://download.kestrova.test/download/version.json\r\n"),
       ca.issue(kHost), "the server answered 302"},
  };
  for (const auto& c : cases) {
    std::string answer = c.answer;
    // The responder owns its copy of the answer because the server keeps it after this iteration,
    // until the next serve() replaces it.
    serve([answer](const std::string&) { return answer; }, c.keys);
    // checkNow() only sets found and never clears it, so a value from an earlier case would
    // otherwise be blamed on this one.
    found.reset();
    auto outcome = checkNow();
    EXPECT_EQ(outcome.kind, Update::Outcome::Kind::Failed) << c.name;
    EXPECT_NE(outcome.reason.find(c.reasonHas), std::string::npos)
        << c.name << ": " << outcome.reason;
    EXPECT_FALSE(found) << c.name;
  }
}

TEST_F(UpdateHttpsTest, AServerThatNeverAnswersFailsAfterTheTimeout) {
  serve([](const std::string&) { return std::nullopt; });
  auto outcome = checkNow(1s);
  EXPECT_EQ(outcome.kind, Update::Outcome::Kind::Failed);
  EXPECT_NE(outcome.reason.find("timed out"), std::string::npos) << outcome.reason;
  // One request arrived, so the time ran out while waiting for the answer and not while
  // connecting, and nothing was retried.
  EXPECT_EQ(server->requests(), 1);
}

TEST_F(UpdateHttpsTest, AServerThatIsNotThereFails) {
  // Take a free port and close it again: nothing listens there now.
  serve([](const std::string&) { return std::nullopt; });
  // Must come before the reset, because options() asks the server for its port. For the same
  // reason checkNow() cannot be used here and the check is written out.
  HttpOptions closed = options();
  server.reset();
  Update::Settings settings;
  settings.host = kHost;
  settings.http = closed;
  std::promise<Update::Outcome> done;
  main->post([&] {
    update = Update::create(http, main, nullptr, settings);
    update->checkNow([&](Update::Outcome o) { done.set_value(o); });
  });
  auto future = done.get_future();
  ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
  auto outcome = future.get();
  EXPECT_EQ(outcome.kind, Update::Outcome::Kind::Failed);
  EXPECT_NE(outcome.reason.find("connect"), std::string::npos) << outcome.reason;
}

// The client's own rules, seen from the server: redirects only to allowed
// schemes and never more than asked, no headers the caller did not choose.
class CurlClientTest : public UpdateHttpsTest {
 protected:
  struct Answer {
    long status = 0;
    std::string body;
    std::optional<std::string> error;
  };
  Answer send(std::string method, std::string url, std::string body, HttpOptions o,
              std::vector<HttpHeader> headers = {}) {
    std::promise<Answer> done;
    // The callback runs on main and writes to the local promise, so send() must not return before
    // the answer is in.
    http->request(
        std::move(method), std::move(url), std::move(headers), std::move(body), 20s, main,
        [&](long status, std::string b, std::optional<std::string> error) {
          done.set_value({status, std::move(b), std::move(error)});
        },
        std::move(o));
    auto future = done.get_future();
    EXPECT_EQ(future.wait_for(30s), std::future_status::ready);
    return future.get();
  }
};

TEST_F(CurlClientTest, RedirectsFollowOnlyToAllowedSchemesAndOnlyAsOftenAsAllowed) {
  serve([](const std::string& head) {
    // The space after the path matters: without it "/to-https" would match here as well and be
    // sent to http.
    if (head.rfind("GET /to-http ", 0) == 0)
      return httpAnswer("302 Found", "", "Location: http://download.kestrova.test/end\r\n");
    if (head.rfind("GET /to-https ", 0) == 0)
      return httpAnswer("302 Found", "", "Location: https://download.kestrova.test/end\r\n");
    return httpAnswer("200 OK", "end");
  });
  const std::string base = std::string("https://") + kHost;
  HttpOptions follow = options();
  follow.maxRedirects = 2;

  // The redirect names the production host again, so connectTo brings the second request to the
  // same server, which answers /end with 200.
  Answer followed = send("GET", base + "/to-https", {}, follow);
  EXPECT_FALSE(followed.error) << *followed.error;
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, "end");

  Answer toHttp = send("GET", base + "/to-http", {}, follow);
  EXPECT_TRUE(toHttp.error);
  EXPECT_EQ(toHttp.body, "");

  // Without maxRedirects set, the 302 itself is the answer and not an error.
  Answer notFollowed = send("GET", base + "/to-https", {}, options());
  EXPECT_FALSE(notFollowed.error);
  EXPECT_EQ(notFollowed.status, 302);

  Answer plain = send("GET", "http://127.0.0.1:1/", {}, options());
  EXPECT_EQ(plain.error, "the URL's scheme is not allowed");
  Answer relative = send("GET", "/download/version.json", {}, options());
  EXPECT_EQ(relative.error, "the URL is not absolute");
  // The followed redirect makes two requests, the one to http one and the unfollowed one another,
  // 2 + 1 + 1 = 4. The last two URLs are refused before anything reaches the server.
  EXPECT_EQ(server->requests(), 4);
}

TEST_F(CurlClientTest, APostCarriesOnlyTheCallersHeadersAndItsWholeBody) {
  std::string head;
  serve([&](const std::string& h) {
    head = h;
    return httpAnswer("201 Created", "");
  });
  const std::string body(2000, 'x');
  Answer answer = send("POST", std::string("https://") + kHost + "/push", body, options(),
                       {{"TTL", "60"}, {"Urgency", "high"}});
  EXPECT_FALSE(answer.error);
  EXPECT_EQ(answer.status, 201);
  EXPECT_EQ(head.rfind("POST /push HTTP/1.1\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("TTL: 60\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("Content-Length: 2000\r\n"), std::string::npos) << head;
  // libcurl can add Expect to larger POSTs and a form Content-Type to POST data by itself, so both
  // have to be suppressed.
  EXPECT_EQ(head.find("Expect"), std::string::npos) << head;
  EXPECT_EQ(head.find("Content-Type"), std::string::npos) << head;
}

TEST_F(CurlClientTest, ABodyOverTheLimitIsAnErrorWhetherDeclaredOrNot) {
  serve([](const std::string& head) {
    std::size_t size = head.rfind("GET /100", 0) == 0 ? 100 : 101;
    std::string body(size, 'b');
    // With no length given, the body ends when the connection closes, so the client can notice the
    // excess only by counting bytes as they arrive.
    if (head.find("/undeclared") != std::string::npos)
      return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body;
    return httpAnswer("200 OK", body);
  });
  HttpOptions small = options();
  // The limit is inclusive: 100 bytes pass and 101 fail.
  small.maxBody = 100;
  const std::string base = std::string("https://") + kHost;
  for (const char* way : {"/declared", "/undeclared"}) {
    Answer fits = send("GET", base + "/100" + way, {}, small);
    EXPECT_FALSE(fits.error) << way;
    EXPECT_EQ(fits.body.size(), 100u) << way;
    Answer over = send("GET", base + "/101" + way, {}, small);
    EXPECT_EQ(over.error, "the answer is larger than 100 bytes") << way;
    // The part received before the limit was passed is not handed to the caller.
    EXPECT_EQ(over.body, "") << way;
  }
}

TEST_F(CurlClientTest, ACutBodyKeepsItsStartAndHttp2CanBeRequired) {
  serve([](const std::string&) {
    return httpAnswer("500 Internal Server Error", std::string(10000, 'b'));
  });
  HttpOptions cut = options();
  cut.maxBody = 100;
  cut.truncateBody = true;
  const std::string url = std::string("https://") + kHost + "/push";
  Answer answer = send("POST", url, {}, cut);
  EXPECT_FALSE(answer.error);
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body, std::string(100, 'b'));

  // This server speaks HTTP/1.1 only.
  HttpOptions h2 = options();
  h2.requireHttp2 = true;
  Answer old = send("POST", url, {}, h2);
  EXPECT_EQ(old.error, "the server did not answer over HTTP/2");
  EXPECT_EQ(old.status, 0);
}

TEST_F(CurlClientTest, RequestsStillOpenWhenTheClientGoesEndWithAnError) {
  serve([](const std::string&) { return std::nullopt; });
  std::promise<std::optional<std::string>> done;
  // The 60 s timeout is longer than the 30 s wait below, so a timeout cannot be what ends this
  // request.
  http->request(
      "GET", std::string("https://") + kHost + "/slow", {}, {}, 60s, main,
      [&](long, std::string, std::optional<std::string> error) { done.set_value(error); },
      options());
  while (server->requests() == 0) std::this_thread::sleep_for(10ms);
  // The loop above has made sure the server holds the request. No Update was created here to share
  // the client, so this reset destroys it, and the callback still arrives because main keeps
  // running.
  http.reset();
  auto future = done.get_future();
  ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(future.get(), "the HTTP client stopped");
}

}  // namespace
}  // namespace kestrova
