// The update check over a fake HTTP client on the manual sequence: version
// order, what a manifest must be, what moves `available`, the daily timer
// and the answers of a check the user asked for.
#include "app/update.h"

#include <gtest/gtest.h>

#include "app/update_manifest.h"
#include "app/url_opener.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_http_client.h"
#include "tests/support/manual_sequence.h"
#include "tests/support/recording_log.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using test::FakeClock;
using test::FakeHttpClient;
using test::ManualSequence;

// The first piece that differs decides, and a missing piece counts as zero: "1.2.0" equals "1.2",
// while "0.0.1" is newer than "0". A piece that is no number, if reached before a difference,
// makes the answer false whichever side it is on. So "2.beta" beats "1.9" on 2 against 1, but
// "1.x" does not beat "1.1".
TEST(UpdateVersions, OrderAsNumbersPieceByPiece) {
  struct Case {
    const char* a;
    const char* b;
    bool newer;
  };
  // The pair "1.2" and "1..2" is listed both ways round because both must be false: an empty piece
  // is not read as zero, or "1.2" would win over "1.0.2". In "1.0000000000000000000000002" the
  // leading zeros carry no value, so it equals "1.2".
  const Case cases[] = {
      {"1.10", "1.2", true},
      {"1.2.0", "1.2", false},
      {"1.2", "1.2.1", false},
      {"2.beta", "1.9", true},
      {"1.x", "1.1", false},
      {"0.0.1", "0", true},
      {"3", "0", true},
      {"", "1.2", false},
      {"..", "1.2", false},
      {"1..2", "1.2", false},
      {"1.2", "1..2", false},
      {"1.-1", "1.0", false},
      {"1.0", "1.-1", false},
      // Far beyond 64 bits: still compared by value, never wrapped.
      {"1.2345678901234567890123456", "1.2", true},
      {"1.2", "1.2345678901234567890123456", false},
      {"1.0000000000000000000000002", "1.2", false},
      {"1.2345678901234567890123457", "1.2345678901234567890123456", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Update::isNewer(c.a, c.b), c.newer) << '"' << c.a << "\" against \"" << c.b << '"';
  }
}

// The parser returns either a manifest or a problem with its reason. The status is judged before
// the body: 500 with the body "oops" reports the status, not the broken JSON.
TEST(UpdateManifestParse, TakesOnlyAWellFormedHttpsManifest) {
  const std::string longVersion(65, '1');
  const std::string longURL = "https://example.org/" + std::string(2048 - 20 + 1, 'a');
  const std::string fullURL = "https://example.org/" + std::string(2048 - 20, 'a');
  struct Case {
    long status;
    std::string body;
    std::string problem;  // empty: accepted
  };
  const Case cases[] = {
      {200, R"({"version":"1.4.2","url":"https://example.org/get"})", ""},
      {200, R"({"version":"1.4.2","url":"HTTPS://example.org/get","other":1})", ""},
      {200, R"({"version":")" + std::string(64, '1') + R"(","url":")" + fullURL + R"("})", ""},
      {404, R"({"version":"1.4.2","url":"https://example.org/get"})", "the server answered 404"},
      {500, "oops", "the server answered 500"},
      {200, "", "the answer is not JSON"},
      {200, "<html>", "the answer is not JSON"},
      {200, R"(["1.4.2","https://example.org/get"])", "the answer is not a JSON object"},
      {200, R"({"url":"https://example.org/get"})", "the answer has no \"version\" text"},
      {200, R"({"version":142,"url":"https://example.org/get"})",
       "the answer has no \"version\" text"},
      {200, R"({"version":"1.4.2"})", "the answer has no \"url\" text"},
      {200, R"({"version":"1.4.2","url":null})", "the answer has no \"url\" text"},
      {200, R"({"version":")" + longVersion + R"(","url":"https://example.org/get"})",
       "the version is longer than 64 characters"},
      {200, R"({"version":"1.4\n","url":"https://example.org/get"})",
       "the version holds control characters"},
      {200, R"({"version":"1.4\u0085","url":"https://example.org/get"})",
       "the version holds control characters"},
      {200, R"({"version":"1.4.2","url":")" + longURL + R"("})",
       "the download link is longer than 2048 characters"},
      {200, R"({"version":"1.4.2","url":"http://example.org/get"})",
       "the download link is not https"},
      {200, R"({"version":"1.4.2","url":"/download/get"})",
       "the download link is not an absolute URL"},
      {200, R"({"version":"1.4.2","url":"https:/get"})", "the download link has no host"},
      {200, R"({"version":"1.4.2","url":"https:///get"})", "the download link has no host"},
      {200, R"({"version":"1.4.2","url":"https://exa mple.org/"})",
       "the download link is not an absolute URL"},
  };
  for (const auto& c : cases) {
    auto parsed = parseUpdateManifest(c.status, c.body);
    // A null pointer here means the result holds a manifest, which the next line turns into the
    // empty reason of an accepted row.
    auto* problem = std::get_if<ManifestProblem>(&parsed);
    // The body is cut to 80 characters so that a failing row with a 2048-character link stays
    // readable.
    EXPECT_EQ(problem ? problem->reason : "", c.problem) << c.body.substr(0, 80);
  }
  // The link comes back as Boost.URL writes it, scheme in lower case.
  auto upper = parseUpdateManifest(200, R"({"version":"1","url":"HTTPS://example.org/a%20b"})");
  // If the parse had failed, std::get would throw and fail the test. The escape %20 must come back
  // as it was, not decoded to a space.
  EXPECT_EQ(std::get<UpdateManifest>(upper).url, "https://example.org/a%20b");
}

class RecordingOpener final : public UrlOpener {
 public:
  void open(const std::string& url) override { opened.push_back(url); }
  std::vector<std::string> opened;
};

// Each test gets fresh fakes and builds its own Update with make(). Requests wait in the HTTP fake
// until the test answers or fails them by index, and the outcome shows once the main sequence has
// run.
class UpdateTest : public ::testing::Test {
 protected:
  std::shared_ptr<Update> make(std::string host = "download.test") {
    Update::Settings settings;
    settings.host = std::move(host);
    // The running version is fixed at 1.2, so the manifests in these tests are newer or not
    // against that, whatever the project's real version is.
    settings.current = "1.2";
    auto update = Update::create(http, main, opener, settings);
    // The callback writes to the fixture, so `changes` adds up over every Update a test makes
    // unless the test sets it back to zero.
    update->onChange = [this] { ++changes; };
    return update;
  }
  // Nothing is escaped here, so a quote or backslash in either argument would change or break the
  // JSON.
  static std::string manifest(const std::string& version, const std::string& url) {
    return R"({"version":")" + version + R"(","url":")" + url + R"("})";
  }

  // The clock is declared before the sequence because members are initialised in this order and
  // the sequence is built on the clock.
  FakeClock clock;
  std::shared_ptr<ManualSequence> main = std::make_shared<ManualSequence>(clock);
  std::shared_ptr<FakeHttpClient> http = std::make_shared<FakeHttpClient>();
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  std::shared_ptr<test::RecordingLog> log = std::make_shared<test::RecordingLog>();
  int changes = 0;
};

// Each case starts with a new Update and feeds it the answers in turn. A find is measured against
// what is already held: after 1.5, a manifest for 1.3 changes nothing although 1.3 is newer than
// the running 1.2.
TEST_F(UpdateTest, AvailableMovesOnlyToAnHttpsManifestNewerThanWhatItHolds) {
  const std::string good = "https://download.test/kestrova-1.5.tar.gz";
  struct Answer {
    long status;
    std::string body;
  };
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    std::optional<std::string> version;
    int changes;
  };
  // The oversized body is a good manifest padded with spaces to 65537 bytes. Trailing spaces are
  // valid JSON, so its size is the sole ground for refusing it.
  const Case cases[] = {
      {"newer with 200", {{200, manifest("1.5", good)}}, "1.5", 1},
      {"not newer", {{200, manifest("1.2.0", good)}}, std::nullopt, 0},
      {"http link", {{200, manifest("1.5", "http://download.test/k.tar.gz")}}, std::nullopt, 0},
      {"404 carrying a newer manifest", {{404, manifest("1.5", good)}}, std::nullopt, 0},
      {"a body of 64 KiB + 1",
       {{200, manifest("1.5", good) + std::string(65537 - manifest("1.5", good).size(), ' ')}},
       std::nullopt,
       0},
      {"an older manifest after a newer one",
       {{200, manifest("1.5", good)}, {200, manifest("1.3", good)}},
       "1.5",
       1},
      {"a newer one after a newer one",
       {{200, manifest("1.3", good)}, {200, manifest("1.5", good)}},
       "1.5",
       2},
      {"a failure after a find", {{200, manifest("1.5", good)}, {500, "{}"}}, "1.5", 1},
  };
  setLogSink(log);
  for (const auto& c : cases) {
    // Clearing the requests makes the indexes start at 0 again, so answer i belongs to the i-th
    // check of this case.
    http->requests.clear();
    changes = 0;
    auto update = make();
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
      update->check();
      http->answer(i, c.answers[i].status, c.answers[i].body);
      // The answer must be handled before the next check, since that check's result depends on the
      // version held by then.
      main->runUntilIdle();
    }
    // This has to be an assert: the lines below read requests[0], which would be out of range if
    // no request had been made.
    ASSERT_EQ(http->requests.size(), c.answers.size()) << c.name;
    EXPECT_EQ(http->requests[0].method, "GET");
    EXPECT_EQ(http->requests[0].url, "https://download.test/download/version.json");
    EXPECT_EQ(update->available() ? std::optional(update->available()->version) : std::nullopt,
              c.version)
        << c.name;
    EXPECT_EQ(changes, c.changes) << c.name;
  }
  setLogSink(nullptr);
}

TEST_F(UpdateTest, ChecksAtStartAndAgainEveryDayAndLogsEachFailureOnce) {
  setLogSink(log);
  auto update = make();
  update->start();
  ASSERT_EQ(http->requests.size(), 1u);
  EXPECT_EQ(http->requests[0].timeout, 60s);
  // With no redirects allowed and https as the one scheme, the answer can come from nowhere but
  // the address asked.
  EXPECT_EQ(http->requests[0].options.maxRedirects, 0);
  EXPECT_EQ(http->requests[0].options.schemes, std::vector<std::string>{"https"});
  http->fail(0, "Could not resolve host: download.test");
  main->runUntilIdle();
  EXPECT_EQ(log->lines(), std::vector<std::string>{
                              "Kestrova could not check for updates: Could not resolve host: "
                              "download.test"});

  // The clock has not moved since start(), so 86,399 s is one second short of a day and the next
  // second brings the second request.
  main->advance(86'399s);
  EXPECT_EQ(http->requests.size(), 1u);
  main->advance(1s);
  ASSERT_EQ(http->requests.size(), 2u);
  http->answer(1, 200, "not json");
  main->runUntilIdle();
  EXPECT_EQ(log->lines().back(), "Kestrova could not check for updates: the answer is not JSON");
  EXPECT_EQ(log->lines().size(), 2u);

  // A failed check does not end the daily round: the third request comes one more day after the
  // second.
  main->advance(86'400s);
  EXPECT_EQ(http->requests.size(), 3u);
  setLogSink(nullptr);
}

TEST_F(UpdateTest, WithoutAHostNothingIsAskedAndTheUsersCheckFails) {
  setLogSink(log);
  auto update = make("");
  update->start();
  // Two days would cover two daily checks, so an empty request list shows that no timer asks
  // either, and the log holds a single line rather than one a day.
  main->advance(86'400s * 2);
  EXPECT_TRUE(http->requests.empty());
  EXPECT_EQ(log->lines(), std::vector<std::string>{"Kestrova does not check for updates: this "
                                                   "build names no download host"});
  std::optional<Update::Outcome> outcome;
  // The user still gets an answer, with the same reason as the log line, so a caller waiting for
  // the outcome is not left hanging.
  update->checkNow([&](Update::Outcome o) { outcome = o; });
  main->runUntilIdle();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, Update::Outcome::Kind::Failed);
  EXPECT_EQ(outcome->reason, "this build names no download host");
  setLogSink(nullptr);
}

TEST_F(UpdateTest, CheckNowReportsFoundUpToDateOrFailedWithoutLogging) {
  setLogSink(log);
  using Kind = Update::Outcome::Kind;
  struct Case {
    const char* name;
    long status;
    std::string body;
    std::optional<std::string> error;
    Kind kind;
    std::string reason;
  };
  // One Update serves all rows, so their order matters: "found" comes last and leaves the link
  // that open() uses at the end.
  const Case cases[] = {
      {"up to date", 200, manifest("1.2", "https://download.test/k"), {}, Kind::UpToDate, ""},
      {"failed: TLS", 0, "", "SSL certificate problem: unable to get local issuer certificate",
       Kind::Failed, "SSL certificate problem: unable to get local issuer certificate"},
      {"failed: 404", 404, "{}", {}, Kind::Failed, "the server answered 404"},
      {"found", 200, manifest("1.3", "https://download.test/k"), {}, Kind::Found, ""},
  };
  auto update = make();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    std::optional<Update::Outcome> outcome;
    update->checkNow([&](Update::Outcome o) { outcome = o; });
    // A row with an error text stands for a transfer that got no HTTP answer, and its text must
    // reach the user unchanged as the reason.
    if (c.error)
      http->fail(i, *c.error);
    else
      http->answer(i, c.status, c.body);
    EXPECT_FALSE(outcome) << "answers come on the main sequence";
    main->runUntilIdle();
    ASSERT_TRUE(outcome) << c.name;
    EXPECT_EQ(outcome->kind, c.kind) << c.name;
    EXPECT_EQ(outcome->reason, c.reason) << c.name;
  }
  // Two of the rows failed, yet nothing was logged: the user's check hands its reason to the
  // callback, unlike the checks begun by start().
  EXPECT_TRUE(log->lines().empty());
  setLogSink(nullptr);

  update->open();
  EXPECT_EQ(opener->opened, std::vector<std::string>{"https://download.test/k"});
}

// The request is still open when the last reference held by the test goes. Version 9 is newer than
// 1.2, so a living object would have called back and counted a change.
TEST_F(UpdateTest, AnswersAfterTheObjectIsGoneAreDropped) {
  auto update = make();
  bool called = false;
  update->checkNow([&](Update::Outcome) { called = true; });
  update.reset();
  http->answer(0, 200, manifest("9", "https://download.test/k"));
  main->runUntilIdle();
  EXPECT_FALSE(called);
  EXPECT_EQ(changes, 0);
}

TEST(UpdateBuild, CurrentIsTheProjectVersion) {
  EXPECT_FALSE(Update::buildVersion().empty());
  // Being newer than "0" needs a numeric piece above zero, so a version of bare text or of zeros
  // alone would fail here.
  EXPECT_TRUE(Update::isNewer(Update::buildVersion(), "0"));
}

}  // namespace
}  // namespace kestrova
