#include "tests/unit/access/pairing_fixture.h"

namespace kestrova::test {
namespace {

using namespace std::chrono_literals;

const std::string guestToken = "0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string ownerToken = "owner-token-0123456789";

class Requests : public PairingTest {
 protected:
  void SetUp() override {
    PairingTest::SetUp();
    writeFile("devices.json", R"([
      {"id": "aaaaaaaaaaaa", "name": "Link from the Mac window", "token": ")" + ownerToken + R"(",
       "owner": true, "push": {"endpoint": "https://push.example/owner", "p256dh": "", "auth": ""}},
      {"id": "bbbbbbbbbbbb", "name": "Guest phone", "token": ")" + guestToken + R"(",
       "owner": false, "push": {"endpoint": "https://push.example/guest", "p256dh": "", "auth": ""}}
    ])");
    load();
    pairing->notify = [this](std::vector<PushSubscription> targets, const std::string& id,
                             const std::string& name, bool renew) {
      notified.push_back({id, name, renew});
      notifiedTargets = std::move(targets);
    };
  }

  std::string submit(const std::string& name = "Ann's phone") {
    advance(0s);
    auto result = pairing->submit(pairing->code(), name);
    EXPECT_TRUE(std::holds_alternative<std::string>(result));
    return std::holds_alternative<std::string>(result) ? std::get<std::string>(result) : "";
  }

  // Starts a wait whose outcomes are collected in the returned list.
  std::shared_ptr<std::vector<Outcome>> waitOn(const std::string& id, Duration timeout = 25s) {
    auto outcomes = std::make_shared<std::vector<Outcome>>();
    pairing->wait(id, timeout, [outcomes](const Outcome& o) { outcomes->push_back(o); });
    return outcomes;
  }

  std::vector<PendingRequest> notified;
  std::vector<PushSubscription> notifiedTargets;
};

TEST_F(Requests, AllowingANewDeviceAddsItAndAnswersTheWaiters) {
  std::string id = submit();
  EXPECT_EQ(id.size(), 48u);
  EXPECT_EQ(pairing->pendingRequests(), (std::vector<PendingRequest>{{id, "Ann's phone", false}}));
  ASSERT_EQ(notified.size(), 1u);
  EXPECT_EQ(notified[0], (PendingRequest{id, "Ann's phone", false}));
  ASSERT_EQ(notifiedTargets.size(), 1u) << "only owners are notified";
  EXPECT_EQ(notifiedTargets[0].endpoint, "https://push.example/owner");
  advance(0s);
  EXPECT_EQ(requests, notified) << "onRequest on main";

  auto first = waitOn(id);
  auto second = waitOn(id);
  int told = devicesChanged;
  pairing->decide(id, true, false);
  ASSERT_EQ(first->size(), 1u);
  ASSERT_EQ(second->size(), 1u);
  EXPECT_EQ((*first)[0].kind, Outcome::Kind::Allowed);
  EXPECT_EQ((*first)[0], (*second)[0]);

  auto added = pairing->device((*first)[0].token);
  ASSERT_TRUE(added);
  EXPECT_EQ(added->name, "Ann's phone");
  EXPECT_FALSE(added->owner);
  EXPECT_TRUE(added->fresh(clock.wallNow()));
  EXPECT_EQ(pairing->list().back(), *added);
  EXPECT_TRUE(pairing->pendingRequests().empty());

  advance(25s);
  EXPECT_EQ(first->size(), 1u) << "the timeout does not answer again";
  EXPECT_EQ(decided, std::vector<std::string>{id});
  EXPECT_EQ(devicesChanged, told + 1);

  // A second decision changes nothing.
  pairing->decide(id, false, false);
  advance(0s);
  EXPECT_EQ(decided.size(), 1u);
  EXPECT_EQ(pairing->list().size(), 3u);
}

TEST_F(Requests, AllowedAsOwnerMakesAnOwnerDevice) {
  std::string id = submit("Second phone");
  pairing->decide(id, true, true);
  auto outcome = waitOn(id);
  ASSERT_EQ(outcome->size(), 1u);
  EXPECT_TRUE(pairing->device((*outcome)[0].token)->owner);
}

TEST_F(Requests, DenyingAddsNothing) {
  std::string id = submit();
  auto outcome = waitOn(id);
  int told = devicesChanged;
  pairing->decide(id, false, true);
  EXPECT_EQ(*outcome, std::vector<Outcome>{Outcome::denied()});
  EXPECT_EQ(pairing->list().size(), 2u);
  advance(0s);
  EXPECT_EQ(devicesChanged, told);
  EXPECT_EQ(decided, std::vector<std::string>{id});
}

TEST_F(Requests, UndecidedRequestsExpireAfterTwoMinutes) {
  std::string id = submit();
  advance(100s);
  std::string later = submit("Bob");
  EXPECT_EQ(pairing->pendingRequests(),
            (std::vector<PendingRequest>{{id, "Ann's phone", false}, {later, "Bob", false}}));

  auto waiting = waitOn(id, 60s);
  advance(19900ms);
  EXPECT_TRUE(waiting->empty());
  advance(100ms);
  EXPECT_EQ(*waiting, std::vector<Outcome>{Outcome::gone()});
  EXPECT_EQ(pairing->pendingRequests(), (std::vector<PendingRequest>{{later, "Bob", false}}));
  EXPECT_EQ(decided, std::vector<std::string>{id});

  // Too late: nothing is added and nothing is announced.
  pairing->decide(id, true, false);
  advance(0s);
  EXPECT_EQ(pairing->list().size(), 2u);
  EXPECT_EQ(decided.size(), 1u);
  EXPECT_EQ(*waitOn(id), std::vector<Outcome>{Outcome::gone()});
  advance(60s);
  EXPECT_EQ(waiting->size(), 1u);
}

TEST_F(Requests, DecidedRequestsAreKeptForLatePollersForAMinute) {
  std::string id = submit();
  pairing->decide(id, false, false);
  advance(30s);
  EXPECT_EQ(*waitOn(id), std::vector<Outcome>{Outcome::denied()});
  advance(30s);
  EXPECT_EQ(*waitOn(id), std::vector<Outcome>{Outcome::gone()});
  EXPECT_EQ(*waitOn("never-made"), std::vector<Outcome>{Outcome::gone()});
}

TEST_F(Requests, AWaitThatTimesOutIsPendingOnTheBackgroundSequence) {
  std::string id = submit();
  auto outcomes = std::make_shared<std::vector<Outcome>>();
  pairing->wait(id, 25s, [&, outcomes](const Outcome& o) {
    EXPECT_TRUE(background->isCurrent());
    outcomes->push_back(o);
  });
  advance(25s);
  EXPECT_EQ(*outcomes, std::vector<Outcome>{Outcome::pending()});
  EXPECT_EQ(pairing->pendingRequests().size(), 1u) << "the request stays open";

  pairing->decide(id, true, false);
  EXPECT_EQ(outcomes->size(), 1u) << "answered once only";
  EXPECT_EQ(waitOn(id)->at(0).kind, Outcome::Kind::Allowed);
}

TEST_F(Requests, RenewalRefreshesTheDeviceAndKeepsItsToken) {
  clock.advance(25h);
  ASSERT_FALSE(pairing->device(guestToken)->fresh(clock.wallNow()));
  EXPECT_FALSE(pairing->submitRenew("no-such-device-token-000"));

  auto id = pairing->submitRenew(guestToken);
  ASSERT_TRUE(id);
  EXPECT_EQ(notified, (std::vector<PendingRequest>{{*id, "Guest phone", true}}));
  EXPECT_EQ(pairing->pendingRequests(), notified);
  auto outcome = waitOn(*id);
  pairing->decide(*id, true, true);
  EXPECT_EQ(*outcome, std::vector<Outcome>{Outcome::allowed(guestToken)});
  auto renewed = pairing->device(guestToken);
  EXPECT_TRUE(renewed->fresh(clock.wallNow()));
  EXPECT_FALSE(renewed->owner) << "the as-owner flag does not apply to renewals";
  EXPECT_EQ(pairing->list().size(), 2u);
}

TEST_F(Requests, RenewalOfAForgottenDeviceIsAllowedButChangesNothing) {
  auto id = pairing->submitRenew(guestToken);
  ASSERT_TRUE(id);
  pairing->forget("bbbbbbbbbbbb");
  auto before = pairing->list();
  auto outcome = waitOn(*id);
  pairing->decide(*id, true, false);
  EXPECT_EQ(*outcome, std::vector<Outcome>{Outcome::allowed(guestToken)});
  EXPECT_EQ(pairing->list(), before);
  EXPECT_FALSE(pairing->tokenOK(guestToken));
}

TEST_F(Requests, ScheduledWorkOutlivingTheRegistryDoesNothing) {
  std::string id = submit();
  auto outcome = waitOn(id, 10s);
  pairing.reset();
  advance(200s);
  EXPECT_EQ(*outcome, std::vector<Outcome>{Outcome::pending()})
      << "the wait still ends; expiry has nothing to expire";
}

}  // namespace
}  // namespace kestrova::test
