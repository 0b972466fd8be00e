#include "server/hub.h"

#include <gtest/gtest.h>

#include "tests/support/fake_connection.h"
#include "tests/support/manual_sequence.h"

namespace kestrova {
namespace {

class NullHandler final : public WebClientHandler {
 public:
  void handleHTTP(const std::shared_ptr<WebClient>&, std::string, Bytes) override {}
  void handleFrame(const std::shared_ptr<WebClient>&, std::uint8_t, Bytes) override {}
};

TEST(Hub, HeldUntilCloseAndCountReportedOnMain) {
  test::FakeClock clock;
  auto main = std::make_shared<test::ManualSequence>(clock);
  auto queue = std::make_shared<test::ManualSequence>(clock);
  auto hub = std::make_shared<Hub>(main);
  std::vector<std::size_t> counts;
  hub->onClientsChanged = [&](std::size_t n) {
    EXPECT_TRUE(main->isCurrent());
    counts.push_back(n);
  };
  auto handler = std::make_shared<NullHandler>();
  auto makeClient = [&] {
    return std::make_shared<WebClient>(std::make_shared<test::FakeConnection>(), queue, clock,
                                       handler, false, false);
  };

  std::weak_ptr<WebClient> early;
  std::shared_ptr<WebClient> viewer = makeClient();
  {
    auto c = makeClient();
    early = c;
    hub->hold(c);
  }
  hub->hold(viewer);
  viewer->upgraded = true;
  hub->add(viewer);
  hub->add(viewer);  // at most once
  EXPECT_EQ(hub->heldCount(), 2u);
  EXPECT_EQ(hub->clientCount(), 1u);

  // Closing before the handshake: gone from the hub, count unchanged but reported.
  early.lock()->close();
  EXPECT_EQ(hub->heldCount(), 1u);
  queue->runUntilIdle();
  EXPECT_TRUE(early.expired());

  viewer->close();
  viewer->close();
  EXPECT_EQ(hub->heldCount(), 0u);
  EXPECT_EQ(hub->clientCount(), 0u);
  EXPECT_TRUE(counts.empty());  // only on the main sequence
  main->runUntilIdle();
  queue->runUntilIdle();
  EXPECT_EQ(counts, (std::vector<std::size_t>{1, 1, 1, 0}));
}

TEST(Hub, NudgesOnlyUpgradedInsecureViewers) {
  test::FakeClock clock;
  auto main = std::make_shared<test::ManualSequence>(clock);
  auto queue = std::make_shared<test::ManualSequence>(clock);
  auto hub = std::make_shared<Hub>(main);
  auto handler = std::make_shared<NullHandler>();
  auto plainConn = std::make_shared<test::FakeConnection>();
  auto secureConn = std::make_shared<test::FakeConnection>();
  auto plain = std::make_shared<WebClient>(plainConn, queue, clock, handler, false, false);
  auto secure = std::make_shared<WebClient>(secureConn, queue, clock, handler, true, true);
  for (auto& c : {plain, secure}) {
    c->start();
    c->upgraded = true;
    hub->add(c);
  }
  queue->runUntilIdle();
  hub->nudgeInsecurePages();
  ASSERT_EQ(plainConn->sent.size(), 1u);
  EXPECT_EQ(plainConn->sent[0], "\x81\x1d{\"t\":\"hello\",\"build\":\"https\"}");
  EXPECT_TRUE(secureConn->sent.empty());
}

}  // namespace
}  // namespace kestrova
