// HTTPS on the Tailscale address over manual sequences and the fake clock:
// when the certificate is fetched again, what starts the listener, and the
// weekly restart that waits for nobody to watch.
#include "app/secure_start.h"

#include <gtest/gtest.h>

#include "app/https_stack.h"

#include "tests/support/fake_clock.h"
#include "tests/support/manual_sequence.h"
#include "tests/support/recording_log.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

// The callbacks given to SecureStart record their arguments here, and both sequences share one
// clock, so each test decides when work runs.
class SecureStartTest : public ::testing::Test {
 protected:
  // The callbacks read certificate, listenError and viewers when they are called, so a test can
  // change an outcome midway without building a new SecureStart.
  void SetUp() override {
    setLogSink(log);
    SecureStart::Parts parts;
    parts.main = main;
    parts.background = background;
    parts.identity = [this](const std::string& host) -> std::optional<TlsIdentity> {
      EXPECT_FALSE(main->isCurrent()) << "the tool never runs on the main sequence";
      asked.push_back(host);
      if (!certificate) return std::nullopt;
      return TlsIdentity{"chain", "key"};
    };
    parts.listen = [this](const std::string& address, const std::string& host,
                          std::shared_ptr<const TlsIdentity> identity) -> std::optional<NetError> {
      EXPECT_TRUE(main->isCurrent());
      listened.push_back(address + " " + host + " " + identity->certificateChainPem);
      return listenError;
    };
    parts.viewerCount = [this] { return viewers; };
    parts.restart = [this] { ++restarts; };
    parts.started = [this](const std::string& link) { links.push_back(link); };
    secure = std::make_shared<SecureStart>(std::move(parts));
  }
  void TearDown() override { setLogSink(nullptr); }

  // Background is drained before main so an identity answer is handled in the same round; the
  // further rounds pick up work that one sequence hands to the other after its turn.
  void run() {
    for (int i = 0; i < 3; ++i) {
      background->runUntilIdle();
      main->runUntilIdle();
    }
  }
  void wait(Duration d) {
    main->advance(d);
    run();
  }

  test::FakeClock clock;
  // The clock is declared above because members are built in order of declaration and both
  // sequences take it in their initialisers.
  std::shared_ptr<test::ManualSequence> main = std::make_shared<test::ManualSequence>(clock);
  std::shared_ptr<test::ManualSequence> background = std::make_shared<test::ManualSequence>(clock);
  std::shared_ptr<test::RecordingLog> log = std::make_shared<test::RecordingLog>();
  std::shared_ptr<SecureStart> secure;
  bool certificate = false;
  std::optional<NetError> listenError;
  std::size_t viewers = 0;
  int restarts = 0;
  std::vector<std::string> asked, listened, links;
};

// The first ask comes at the start, the second exactly 300 s later and not at 299 s, and the third
// at 600 s finds the certificate and opens the listener once.
TEST_F(SecureStartTest, WithoutACertificateItAsksAgainEveryFiveMinutes) {
  secure->start("100.100.7.1", "desk.tail0000.ts.net", "KEY");
  run();
  EXPECT_EQ(asked.size(), 1u);
  wait(299s);
  EXPECT_EQ(asked.size(), 1u);
  wait(1s);
  EXPECT_EQ(asked.size(), 2u);
  certificate = true;
  wait(300s);
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked.back(), "desk.tail0000.ts.net");
  EXPECT_EQ(listened, std::vector<std::string>{"100.100.7.1 desk.tail0000.ts.net chain"});
  EXPECT_EQ(links, std::vector<std::string>{"https://desk.tail0000.ts.net:9249/?k=KEY"});
  // Ten retry periods pass, so a timer left running would show up as a fourth ask.
  wait(3000s);
  EXPECT_EQ(asked.size(), 3u) << "no more asking once it runs";
}

// A missing certificate is retried but a listen error is final: one attempt, one log line, no
// link. The weekly timer doesn't run either, hence no restart after kRenewEvery.
TEST_F(SecureStartTest, AListenerThatCannotStartIsLoggedAndNotTriedAgain) {
  certificate = true;
  listenError = NetError{"Address already in use"};
  secure->start("100.100.7.1", "desk.tail0000.ts.net", "KEY");
  run();
  wait(SecureStart::kRetryEvery * 3);
  EXPECT_EQ(listened.size(), 1u);
  EXPECT_TRUE(links.empty());
  EXPECT_EQ(log->lines(), std::vector<std::string>{"Kestrova HTTPS failed: Address already in use"});
  wait(SecureStart::kRenewEvery);
  EXPECT_EQ(restarts, 0);
}

// A check that finds a viewer puts the restart off by a whole kRenewEvery. When the viewer leaves
// nothing happens at once; the restart comes at the next due time, to the second.
TEST_F(SecureStartTest, RestartsWeeklyOnlyWhileNobodyWatches) {
  certificate = true;
  secure->start("100.100.7.1", "desk.tail0000.ts.net", "KEY");
  run();
  viewers = 1;
  wait(SecureStart::kRenewEvery - 1s);
  wait(1s);
  EXPECT_EQ(restarts, 0) << "someone is watching";
  viewers = 0;
  wait(SecureStart::kRenewEvery - 1s);
  EXPECT_EQ(restarts, 0);
  wait(1s);
  EXPECT_EQ(restarts, 1);
  wait(SecureStart::kRenewEvery * 2);
  EXPECT_EQ(restarts, 1) << "one restart; the new start has its own timer";
}

// The identity call is already queued when the object goes, so it still runs once. It returns no
// certificate, which would otherwise set up a second ask after kRetryEvery.
TEST_F(SecureStartTest, NothingRunsOnceItIsGone) {
  secure->start("100.100.7.1", "desk.tail0000.ts.net", "KEY");
  secure.reset();
  run();
  wait(SecureStart::kRetryEvery);
  EXPECT_EQ(asked.size(), 1u) << "the tool ran once; its answer goes nowhere";
}

TEST(TailscaleSecureAddress, TheFirstTailscaleAddressForAMagicDNSName) {
  struct Case {
    std::vector<std::string> addresses;
    std::string host;
    std::optional<std::string> address;
  };
  const Case cases[] = {
      {{"100.100.7.1", "192.168.1.5"}, "desk.tail0000.ts.net", "100.100.7.1"},
      {{"192.168.1.5", "100.64.0.9", "100.127.3.3"}, "desk.tail0000.ts.net", "100.64.0.9"},
      {{"100.100.7.1"}, "desk.example.net", std::nullopt},
      {{"100.100.7.1"}, ".ts.net", std::nullopt},
      {{"100.100.7.1"}, "100.100.7.1", std::nullopt},
      {{"100.63.0.1", "100.128.0.1", "192.168.1.5"}, "desk.tail0000.ts.net", std::nullopt},
      {{"100.100.7"}, "desk.tail0000.ts.net", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tailscaleSecureAddress(c.addresses, c.host), c.address) << c.host;
  }
}

// Addresses are passed over in order until one fits; a list with nothing but Tailscale or loopback
// addresses gives no value.
TEST(HomeListenAddress, TheAddressThatIsNeitherTailscaleNorThisComputer) {
  EXPECT_EQ(homeListenAddress({"100.100.7.1", "192.168.1.5"}), "192.168.1.5");
  EXPECT_EQ(homeListenAddress({"10.213.9.1", "127.0.0.1"}), "10.213.9.1");
  EXPECT_EQ(homeListenAddress({"100.100.7.1"}), std::nullopt);
  EXPECT_EQ(homeListenAddress({"127.0.0.1"}), std::nullopt);
}

}  // namespace
}  // namespace kestrova
