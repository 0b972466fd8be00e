#include "server/hub.h"

#include <gtest/gtest.h>

#include "server/ws_frame.h"
#include "tests/support/fake_connection.h"
#include "tests/support/manual_sequence.h"
#include "tests/support/memory_preferences.h"
#include "tests/support/null_handler.h"

namespace kestrova {
namespace {

using test::NullHandler;

TEST(Hub, HeldUntilCloseAndCountReportedOnMain) {
  test::FakeClock clock;
  auto main = std::make_shared<test::ManualSequence>(clock);
  auto queue = std::make_shared<test::ManualSequence>(clock);
  test::MemoryPreferences prefs;
  auto hub = std::make_shared<Hub>(main, prefs, clock);
  std::vector<std::size_t> counts;
  hub->onClientsChanged = [&](std::size_t n) {
    // The callback belongs on main even though the clients close on another sequence.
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
    // After this block the hub has the only owning reference, so early tells whether the hub keeps
    // the client alive and later lets it go.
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
  // The hub lets go within close() itself, but the object expires only after its queue has run.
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
  // Each report carries the count at the time of the change, not at delivery: when main finally
  // runs, the count is already 0, yet the first three reports say 1.
  EXPECT_EQ(counts, (std::vector<std::size_t>{1, 1, 1, 0}));
}

TEST(Hub, NudgesOnlyUpgradedInsecureViewers) {
  test::FakeClock clock;
  auto main = std::make_shared<test::ManualSequence>(clock);
  auto queue = std::make_shared<test::ManualSequence>(clock);
  test::MemoryPreferences prefs;
  auto hub = std::make_shared<Hub>(main, prefs, clock);
  auto handler = std::make_shared<NullHandler>();
  auto plainConn = std::make_shared<test::FakeConnection>();
  auto secureConn = std::make_shared<test::FakeConnection>();
  auto plain =
      std::make_shared<WebClient>(plainConn, queue, clock, handler, false, false, "100.64.0.7");
  auto secure =
      std::make_shared<WebClient>(secureConn, queue, clock, handler, true, true, "100.64.0.7");
  for (auto& c : {plain, secure}) {
    c->start();
    c->upgraded = true;
    hub->add(c);
  }
  queue->runUntilIdle();
  hub->nudgeInsecurePages("100.64.0.7");
  ASSERT_EQ(plainConn->sent.size(), 1u);
  EXPECT_EQ(plainConn->sent[0], "\x81\x1d{\"t\":\"hello\",\"build\":\"https\"}");
  EXPECT_TRUE(secureConn->sent.empty());
}

// Only pages that can reach the new secure listener are told to move: those
// opened over plain HTTP on its address, not relayed, not on TLS already, not
// still before their handshake.
TEST(Hub, NudgesOnlyPlainPagesOnTheAddressOfTheSecureListener) {
  test::FakeClock clock;
  auto main = std::make_shared<test::ManualSequence>(clock);
  auto queue = std::make_shared<test::ManualSequence>(clock);
  test::MemoryPreferences prefs;
  auto hub = std::make_shared<Hub>(main, prefs, clock);
  auto handler = std::make_shared<NullHandler>();
  struct Page {
    const char* what;
    const char* address;
    bool secure;
    bool relayed;
    bool upgraded;
    std::shared_ptr<test::FakeConnection> connection;
  };
  std::vector<Page> pages = {
      {"plain, Tailscale address", "100.64.0.7", false, false, true, nullptr},
      {"plain, home address", "192.168.1.20", false, false, true, nullptr},
      {"TLS, Tailscale address", "100.64.0.7", true, false, true, nullptr},
      {"relayed", "127.0.0.1", true, true, true, nullptr},
      {"plain, Tailscale address, not upgraded", "100.64.0.7", false, false, false, nullptr},
  };
  std::vector<std::shared_ptr<WebClient>> clients;
  for (auto& p : pages) {
    p.connection = std::make_shared<test::FakeConnection>();
    auto c = std::make_shared<WebClient>(p.connection, queue, clock, handler, p.secure, p.relayed,
                                         p.address);
    c->start();
    hub->hold(c);
    if (p.upgraded) {
      c->upgraded = true;
      hub->add(c);
    }
    clients.push_back(c);
  }
  queue->runUntilIdle();
  const std::string nudge = "\x81\x1d{\"t\":\"hello\",\"build\":\"https\"}";
  struct Round {
    const char* address;
    std::vector<std::size_t> sentCounts;  // per page, after this round
  };
  for (const Round& round :
       {Round{"100.64.0.7", {1, 0, 0, 0, 0}}, Round{"192.168.1.20", {1, 1, 0, 0, 0}},
        Round{"127.0.0.1", {1, 1, 0, 0, 0}}}) {
    hub->nudgeInsecurePages(round.address);
    queue->runUntilIdle();
    for (std::size_t i = 0; i < pages.size(); ++i) {
      EXPECT_EQ(pages[i].connection->sent.size(), round.sentCounts[i])
          << pages[i].what << " after the nudge for " << round.address;
      for (const auto& sent : pages[i].connection->sent) EXPECT_EQ(sent, nudge);
    }
  }
  hub->closeAll();
  queue->runUntilIdle();
}

}  // namespace
}  // namespace kestrova

namespace kestrova {
namespace {

// One owner and one guest viewer on a hub, each on its own fake connection.
struct TwoViewers {
  TwoViewers() {
    for (bool isOwner : {true, false}) {
      auto conn = std::make_shared<test::FakeConnection>();
      auto c = std::make_shared<WebClient>(conn, queue, clock, std::make_shared<NullHandler>(),
                                           false, false);
      c->setOwner(isOwner);
      c->start();
      hub->hold(c);
      c->upgraded = true;
      hub->add(c);
      (isOwner ? ownerConn : guestConn) = conn;
      (isOwner ? owner : guest) = c;
    }
    // Set after both viewers have joined. The sequences are then drained, so a test starts with
    // nothing pending.
    hub->onPausedChanged = [this] { ++pausedChanges; };
    queue->runUntilIdle();
    main->runUntilIdle();
  }
  // Main goes first because it may hand work to the clients' queue. With the default of zero only
  // work that is already due runs.
  void run(std::chrono::milliseconds d = std::chrono::milliseconds(0)) {
    main->runUntilIdle();
    queue->advance(d);
  }
  test::FakeClock clock;
  std::shared_ptr<test::ManualSequence> main = std::make_shared<test::ManualSequence>(clock);
  std::shared_ptr<test::ManualSequence> queue = std::make_shared<test::ManualSequence>(clock);
  test::MemoryPreferences prefs;
  std::shared_ptr<Hub> hub = std::make_shared<Hub>(main, prefs, clock);
  std::shared_ptr<test::FakeConnection> ownerConn, guestConn;
  std::shared_ptr<WebClient> owner, guest;
  int pausedChanges = 0;
};

// The frame as the viewer receives it, for comparison with what the connection recorded; opcode 1
// is text.
std::string text(const std::string& json) { return serializeFrame(1, json); }

TEST(Hub, PauseKeepsOwnersClosesGuestsAndResumeTellsWhoIsLeft) {
  using namespace std::chrono_literals;
  TwoViewers v;
  v.hub->pause("the menu");
  v.hub->pause("the menu");  // already paused: nothing more
  // One millisecond short of the delay of 200 ms: the guest has its goodbye but is still
  // connected, and the next millisecond closes it.
  v.run(199ms);
  EXPECT_TRUE(v.hub->paused());
  EXPECT_TRUE(v.prefs.values["sharingPaused"]);
  EXPECT_EQ(v.pausedChanges, 1);
  EXPECT_EQ(v.ownerConn->sent, std::vector<Bytes>{text(R"({"t":"paused"})")});
  EXPECT_EQ(v.guestConn->sent, std::vector<Bytes>{text(R"({"t":"bye","why":"paused"})")});
  EXPECT_FALSE(v.guestConn->isCancelled());
  v.run(1ms);
  EXPECT_TRUE(v.guestConn->isCancelled());
  EXPECT_FALSE(v.ownerConn->isCancelled());
  EXPECT_EQ(v.hub->clientCount(), 1u);

  v.hub->resume();
  v.run();
  EXPECT_FALSE(v.prefs.values["sharingPaused"]);
  EXPECT_EQ(v.pausedChanges, 2);
  EXPECT_EQ(v.ownerConn->sent.back(), text(R"({"t":"resumed"})"));
  // The guest had left before the resume, so its last message remains the goodbye.
  EXPECT_EQ(v.guestConn->sent.size(), 1u);

  // The stored state is where a new hub starts.
  v.prefs.values["sharingPaused"] = true;
  // A hub built on the same preferences starts out paused without any call to pause().
  EXPECT_TRUE(Hub(v.main, v.prefs, v.clock).paused());
}

TEST(Hub, BroadcastsDisconnectsAndInset) {
  using namespace std::chrono_literals;
  TwoViewers v;
  v.hub->broadcastOwners("O");
  // The second argument names the viewer to leave out, here the one whose own text this would be.
  v.hub->broadcastText("A", v.owner.get());
  EXPECT_EQ(v.ownerConn->sent, std::vector<Bytes>{text("O")});
  EXPECT_EQ(v.guestConn->sent, std::vector<Bytes>{text("A")});

  VideoFanout fanout(v.hub, v.main, v.clock);
  // The negative width reaches the page as 0.75 with x unchanged, and whole numbers keep a decimal
  // part, as in 0.0 and 1.0.
  fanout.setPictureInset({0.125, 0, -0.75, 1});
  EXPECT_EQ(v.ownerConn->sent.back(), text(R"({"t":"inset","x":0.125,"y":0.0,"w":0.75,"h":1.0})"));
  EXPECT_EQ(v.guestConn->sent.back(), v.ownerConn->sent.back());

  // Unlike a pause, this closes owners as well, after the same 200 ms.
  v.hub->disconnectAll();
  EXPECT_EQ(v.guestConn->sent.back(), text(R"({"t":"bye","why":"disconnected"})"));
  v.run(200ms);
  EXPECT_TRUE(v.ownerConn->isCancelled());
  EXPECT_TRUE(v.guestConn->isCancelled());
  EXPECT_EQ(v.hub->clientCount(), 0u);
}

}  // namespace
}  // namespace kestrova
