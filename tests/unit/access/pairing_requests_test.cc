/*
 * Follows a pairing request from submission through waiting to a decision, an expiry or a
 * replacement, on a fake clock and sequences that run only when told to. Requests come in by the
 * current code or by the token of a known device, and the returned id is then handed to wait and
 * decide. Each wait gathers its outcomes in a shared list, so a test can check both the answer and
 * that it came once. Callbacks posted to main reach the fixture's records only when a sequence is
 * run, which is why tests call advance, often with 0s, before reading those records.
 */
#include "tests/unit/access/pairing_fixture.h"

namespace kestrova::test {
namespace {

using namespace std::chrono_literals;

// Spliced into the registry file below and passed to device and submitRenew, so the file and the
// calls agree on the guest's token.
const std::string guestToken = "0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string ownerToken = "owner-token-0123456789";

class Requests : public PairingTest {
 protected:
  // The order matters: the base class makes the folder, the file must exist before load reads it,
  // and notify is set last because load builds a new Pairing. A test that calls load again
  // therefore loses this notify hook.
  void SetUp() override {
    PairingTest::SetUp();
    // The entries carry no times, so load fills them in from the clock and both devices start out
    // fresh. Tests of renewal first move the clock by more than a day for that reason.
    writeFile("devices.json", R"([
      {"id": "aaaaaaaaaaaa", "name": "Link from the Mac window", "token": ")" +
                                  ownerToken + R"(",
       "owner": true, "push": {"endpoint": "https://push.example/owner", "p256dh": "", "auth": ""}},
      {"id": "bbbbbbbbbbbb", "name": "Guest phone", "token": ")" +
                                  guestToken + R"(",
       "owner": false, "push": {"endpoint": "https://push.example/guest", "p256dh": "", "auth": ""}}
    ])");
    load();
    // This runs inside the submitting call rather than being posted to main, so tests can read
    // notified before running any sequence.
    pairing->notify = [this](std::vector<PushSubscription> targets, const std::string& id,
                             const std::string& name, bool renew) {
      notified.push_back({id, name, renew});
      notifiedTargets = std::move(targets);
    };
  }

  // Work already due runs first, so this request's own posted callbacks stay queued until the next
  // advance. The default peer is the same on each call, and a second undecided request from it
  // replaces the first; pass another peer to keep two open. A refused submission fails the test
  // and returns an empty id.
  std::string submit(const std::string& name = "Ann's phone", const PeerAddress& from = peer(2)) {
    advance(0s);
    auto result = pairing->submit(pairing->code(), name, from);
    EXPECT_TRUE(std::holds_alternative<std::string>(result));
    return std::holds_alternative<std::string>(result) ? std::get<std::string>(result) : "";
  }

  // Starts a wait whose outcomes are collected in the returned list.
  std::shared_ptr<std::vector<Outcome>> waitOn(const std::string& id, Duration timeout = 25s) {
    // The callback shares ownership of the list, so an answer may arrive after the caller has
    // dropped its copy. If the request is already decided or gone, the list is filled when this
    // returns.
    auto outcomes = std::make_shared<std::vector<Outcome>>();
    pairing->wait(id, timeout, [outcomes](const Outcome& o) { outcomes->push_back(o); });
    return outcomes;
  }

  // Gathers each notification, while notifiedTargets holds the targets of the latest one alone.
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
  // Taken after the sequences have run, so that what follows counts the announcement of this
  // decision alone. Both waiters are answered inside decide, with no sequence run in between.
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

  // Passes the moment when both 25 s waits would have timed out. Two waiters still make one entry
  // in decided, since it is the request that is announced.
  advance(25s);
  EXPECT_EQ(first->size(), 1u) << "the timeout does not answer again";
  EXPECT_EQ(decided, std::vector<std::string>{id});
  EXPECT_EQ(devicesChanged, told + 1);

  // A second decision changes nothing.
  pairing->decide(id, false, false);
  // The late refusal does not take the device away again: the two from the file and the new one
  // make three.
  advance(0s);
  EXPECT_EQ(decided.size(), 1u);
  EXPECT_EQ(pairing->list().size(), 3u);
}

// The wait starts after the decision here, so its answer comes from the outcome kept with the
// request.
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
  // The as-owner flag is set on purpose: with a refusal it has no effect. The decision is still
  // announced through onDecided, but the device list is not.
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
  std::string later = submit("Bob", peer(3));
  EXPECT_EQ(pairing->pendingRequests(),
            (std::vector<PendingRequest>{{id, "Ann's phone", false}, {later, "Bob", false}}));

  // The wait starts at 100 s and could last until 160 s, so the request's expiry at 120 s ends it
  // first, with Gone rather than Pending. At 119.9 s it is still open; 100 ms later it is gone,
  // while the second request is just 20 s old.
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
  // Takes the clock to 180 s, past the wait's own timeout at 160 s, which must not answer a second
  // time.
  advance(60s);
  EXPECT_EQ(waiting->size(), 1u);
}

TEST_F(Requests, DecidedRequestsAreKeptForLatePollersForAMinute) {
  std::string id = submit();
  pairing->decide(id, false, false);
  advance(30s);
  EXPECT_EQ(*waitOn(id), std::vector<Outcome>{Outcome::denied()});
  // Asking at 30 s did not extend the minute, which counts from the decision. An id that has
  // lapsed and one that never existed get the same answer.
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
  // Ends the wait but not the request, which has its own two minutes. A client that hears Pending
  // can ask again with the same id, as the last line of this test does.
  advance(25s);
  EXPECT_EQ(*outcomes, std::vector<Outcome>{Outcome::pending()});
  EXPECT_EQ(pairing->pendingRequests().size(), 1u) << "the request stays open";

  pairing->decide(id, true, false);
  EXPECT_EQ(outcomes->size(), 1u) << "answered once only";
  EXPECT_EQ(waitOn(id)->at(0).kind, Outcome::Kind::Allowed);
}

TEST_F(Requests, RenewalRefreshesTheDeviceAndKeepsItsToken) {
  // More than the day for which a check-in counts, measured from the time filled in at load.
  clock.advance(25h);
  ASSERT_FALSE(pairing->device(guestToken)->fresh(clock.wallNow()));
  EXPECT_FALSE(pairing->submitRenew("no-such-device-token-000"));

  auto id = pairing->submitRenew(guestToken);
  ASSERT_TRUE(id);
  EXPECT_EQ(notified, (std::vector<PendingRequest>{{*id, "Guest phone", true}}));
  EXPECT_EQ(pairing->pendingRequests(), notified);
  auto outcome = waitOn(*id);
  // Asks for owner rights as well, to show that a renewal leaves the device's role alone.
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
  // The request keeps the token it was made with, so the waiter still hears Allowed with that
  // token. The decision does not bring the device back, and the token stays refused.
  pairing->forget("bbbbbbbbbbbb");
  auto before = pairing->list();
  auto outcome = waitOn(*id);
  pairing->decide(*id, true, false);
  EXPECT_EQ(*outcome, std::vector<Outcome>{Outcome::allowed(guestToken)});
  EXPECT_EQ(pairing->list(), before);
  EXPECT_FALSE(pairing->tokenOK(guestToken));
}

TEST_F(Requests, AskingAgainReplacesTheEarlierRequestOfThatDeviceOrPeer) {
  // Both ways of asking go through the same checks. The guest's name changes each round while the
  // address stays, so it is the address that ties the requests together.
  struct Case {
    const char* what;
    std::function<std::optional<std::string>(int round)> ask;
  } cases[] = {
      {"a renewal, 50 times", [&](int) { return pairing->submitRenew(guestToken); }},
      {"a guest's code, 50 times from one address",
       [&](int round) { return std::optional(submit("Try " + std::to_string(round))); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Outlasts the two minutes of a request left open by the case before, and the records are
    // cleared only then, so that its expiry is not counted here.
    advance(200s);
    requests.clear();
    decided.clear();
    std::vector<std::string> ids;
    std::vector<std::shared_ptr<std::vector<Outcome>>> waits;
    for (int round = 0; round < 50; ++round) {
      auto id = c.ask(round);
      ASSERT_TRUE(id);
      ids.push_back(*id);
      waits.push_back(waitOn(*id, 25s));
    }
    advance(0s);
    ASSERT_EQ(pairing->pendingRequests().size(), 1u) << "one request before the owner, not 50";
    EXPECT_EQ(pairing->pendingRequests()[0].id, ids.back());
    // The replaced ones end as expired ones do: waiters hear Gone, and the
    // owner's screens are told to close them.
    for (std::size_t i = 0; i + 1 < ids.size(); ++i) {
      EXPECT_EQ(*waits[i], std::vector<Outcome>{Outcome::gone()}) << i;
    }
    EXPECT_TRUE(waits.back()->empty());
    // The 49 replaced ids, in the order they were replaced; the last is still open and so is
    // absent.
    EXPECT_EQ(decided, std::vector<std::string>(ids.begin(), ids.end() - 1));
    EXPECT_EQ(requests.size(), 50u);
  }
}

TEST_F(Requests, OnlyUndecidedRequestsOfTheSameAskerAreReplaced) {
  std::string allowed = submit("Ann's phone", peer(2));
  pairing->decide(allowed, true, false);
  std::string other = submit("Bob", peer(3));
  auto renewal = pairing->submitRenew(guestToken);
  // Comes from the same address as the allowed request, which is already decided and so is not
  // replaced. Bob's address and the guest's token are other askers, which leaves three open,
  // oldest first.
  std::string again = submit("Ann again", peer(2));
  ASSERT_TRUE(renewal);
  EXPECT_EQ(waitOn(allowed)->at(0).kind, Outcome::Kind::Allowed) << "a decided request stays";
  auto open = pairing->pendingRequests();
  ASSERT_EQ(open.size(), 3u);
  EXPECT_EQ(open[0].id, other);
  EXPECT_EQ(open[1].id, *renewal);
  EXPECT_EQ(open[2].id, again);
}

TEST_F(Requests, AllowingAPasskeyRenewalReplacesThePasskey) {
  // A hex escape takes in any hex digits that follow it, so the letter after \x04 in these keys
  // must not be one of a to f.
  const Passkey first{"mac.example", "old", "\x04old", 1};
  const Passkey second{"mac.example", "new", "\x04new", 5};
  const Passkey elsewhere{"other.example", "kept", "\x04kept", 2};
  ASSERT_TRUE(pairing->addPasskey(guestToken, first));
  ASSERT_TRUE(pairing->addPasskey(guestToken, elsewhere));
  // Must follow the addPasskey calls, because each accepted passkey counts as a check-in and would
  // make the device fresh again.
  clock.advance(25h);

  auto denied = pairing->submitRenew(guestToken, second);
  ASSERT_TRUE(denied);
  EXPECT_EQ(pairing->pendingRequests(),
            (std::vector<PendingRequest>{{*denied, "Guest phone", true}}));
  pairing->decide(*denied, false, false);
  EXPECT_EQ(pairing->device(guestToken)->passkeys, (std::vector<Passkey>{first, elsewhere}));
  EXPECT_FALSE(pairing->device(guestToken)->fresh(clock.wallNow()));

  auto allowed = pairing->submitRenew(guestToken, second);
  ASSERT_TRUE(allowed);
  pairing->decide(*allowed, true, false);
  // The new passkey takes the place of the one with the same first member and goes to the end of
  // the list; the one for the other site stays.
  EXPECT_EQ(pairing->device(guestToken)->passkeys, (std::vector<Passkey>{elsewhere, second}));
  EXPECT_TRUE(pairing->device(guestToken)->fresh(clock.wallNow()));
  load();
  EXPECT_EQ(pairing->device(guestToken)->passkeys, (std::vector<Passkey>{elsewhere, second}));
}

TEST_F(Requests, ScheduledWorkOutlivingTheRegistryDoesNothing) {
  std::string id = submit();
  auto outcome = waitOn(id, 10s);
  pairing.reset();
  // Passes both the wait's 10 s and the request's two minutes after the test has let go of the
  // registry, so both scheduled tasks have to cope without it.
  advance(200s);
  EXPECT_EQ(*outcome, std::vector<Outcome>{Outcome::pending()})
      << "the wait still ends; expiry has nothing to expire";
}

}  // namespace
}  // namespace kestrova::test
