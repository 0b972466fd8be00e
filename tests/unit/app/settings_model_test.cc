// The settings model over fake sources: the texts it derives for sessions and
// devices, the links with and without a relay, the setup count, and when it
// tells its observers.
#include "app/settings_model.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "reach/relay_identity.h"
#include "server/web_client.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_connection.h"
#include "tests/support/fake_settings_sources.h"
#include "tests/support/manual_sequence.h"
#include "tests/support/null_handler.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using test::FakeClock;
using test::FakeSettingsSources;

// Each refresh gets this finished link as an argument. The model doesn't build it from the
// sources, though it does cut the key off to make the guests' link when there is no relay.
constexpr const char* kDirect = "http://192.168.1.20:9248/?k=owner-token-0123456789";

// The tests set fields on the fake, call refresh and read the model's public fields. The clock
// moves only when a test moves it, so ages and due times come out exact.
class SettingsModelTest : public ::testing::Test {
 protected:
  // One fake stands behind all six sources. The model is given pointers, so the fake has to
  // outlive it; the models are locals of the tests and go before the fixture does.
  SettingsModel::Sources all() { return {&fake, &fake, &fake, &fake, &fake, &fake}; }
  // Locale and zone are fixed so that date texts don't depend on the machine running the tests.
  std::unique_ptr<SettingsModel> make(std::string name = "Studio") {
    return std::make_unique<SettingsModel>(all(), clock, name,
                                           std::make_unique<MediumDate>("en_US", "UTC"));
  }
  // The id is derived from the token, so it must be set before the token is moved into the device.
  // Tests that need several rows pass different tokens to get different ids.
  PairedDevice device(std::string name, std::string token) {
    PairedDevice d;
    d.id = "id-" + token;
    d.name = std::move(name);
    d.token = std::move(token);
    d.added = clock.wallNow();
    d.verifiedAt = clock.wallNow();
    return d;
  }

  FakeClock clock;
  FakeSettingsSources fake;
};

// A fresh model has to be usable by the window before any source was read: an empty name falls
// back to a general one, the code counts as already expired, and optional values are unset.
TEST_F(SettingsModelTest, BeforeTheFirstRefreshItShowsNothingYet) {
  auto model = make("");
  EXPECT_EQ(model->macName, "This computer");
  EXPECT_EQ(make("Studio")->macName, "Studio");
  EXPECT_TRUE(model->requests.empty());
  EXPECT_TRUE(model->sessions.empty());
  EXPECT_TRUE(model->devices.empty());
  EXPECT_EQ(model->code, "");
  EXPECT_EQ(model->codeExpires, clock.monoNow());
  EXPECT_EQ(model->ownerLink, "");
  EXPECT_EQ(model->directLink, "");
  EXPECT_EQ(model->relayLink, "");
  EXPECT_TRUE(model->stayAwake);
  EXPECT_FALSE(model->autorestart.has_value());
  EXPECT_FALSE(model->update.has_value());
  EXPECT_FALSE(model->note.has_value());
  EXPECT_FALSE(model->ready());
  // Zero although stayAwake starts out true, because that step also needs the computer to be held
  // awake for real.
  EXPECT_EQ(model->setupDone(), 0);
  // Buttons pressed before the app shell filled the actions do nothing.
  model->actions.answer("r1", true, false);
  model->actions.disconnectSession(0);
  model->actions.quit();
}

// Below one minute the age reads "just now", below an hour it is whole minutes, and from 60
// minutes on hours and minutes. Leftover seconds are dropped: 125 min 59 s gives "2 h 5 min".
TEST_F(SettingsModelTest, SessionDetailsSayWhoHowAndHowLong) {
  struct Case {
    bool owner;
    bool viaRelay;
    std::chrono::seconds connected;
    const char* detail;
  };
  const Case cases[] = {
      {false, false, 0s, "Guest \u00b7 at home \u00b7 just now"},
      {false, false, 59s, "Guest \u00b7 at home \u00b7 just now"},
      {false, false, 59min, "Guest \u00b7 at home \u00b7 59 min"},
      {false, false, 60min, "Guest \u00b7 at home \u00b7 1 h 0 min"},
      {false, true, 65min, "Guest \u00b7 away, via relay \u00b7 1 h 5 min"},
      {true, true, 125min + 59s, "Owner \u00b7 away, via relay \u00b7 2 h 5 min"},
      {true, false, 3min, "Owner \u00b7 at home \u00b7 3 min"},
  };
  for (const auto& c : cases) {
    Session s;
    s.name = "Phone";
    s.owner = c.owner;
    s.viaRelay = c.viaRelay;
    // The start is counted back from the fake clock, which stands still until refresh reads it, so
    // 59 s can't slip over into a full minute.
    s.since = clock.wallNow() - c.connected;
    fake.sessionList.push_back(s);
  }
  auto model = make();
  model->refresh(true, true, kDirect);
  // An assertion that stops the test, since the loop below indexes the sessions by case number.
  ASSERT_EQ(model->sessions.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(model->sessions[i].detail, cases[i].detail) << "case " << i;
    // The id is the position in the list, and it is the number a Disconnect button hands back.
    EXPECT_EQ(model->sessions[i].id, static_cast<int>(i));
  }
}

// Rows hold their viewer weakly. Whoever acts on a row has to lock the pointer first and be ready
// for null.
TEST_F(SettingsModelTest, SessionRowsCarryTheirViewer) {
  auto queue = std::make_shared<test::ManualSequence>(clock);
  auto makeClient = [&] {
    return std::make_shared<WebClient>(std::make_shared<test::FakeConnection>(), queue, clock,
                                       std::make_shared<test::NullHandler>(), false, false);
  };
  auto first = makeClient();
  auto second = makeClient();
  fake.sessionList = {{"Anna's phone", "d1", false, false, false, clock.wallNow(), first},
                      {"Shared", std::nullopt, true, true, false, clock.wallNow(), second}};
  auto model = make();
  model->refresh(true, true, kDirect);
  ASSERT_EQ(model->sessions.size(), 2u);
  EXPECT_EQ(model->sessions[0].name, "Anna's phone");
  EXPECT_EQ(model->sessions[0].viewer.lock(), first);
  EXPECT_FALSE(model->sessions[0].sharedLink);
  EXPECT_EQ(model->sessions[1].viewer.lock(), second);
  EXPECT_TRUE(model->sessions[1].sharedLink);

  // A row does not keep a viewer that went away alive.
  fake.sessionList.clear();
  // With the fake's list cleared above, this drops the last reference the test holds. The model
  // isn't refreshed in between, so the old row is still there, but its pointer has expired.
  first.reset();
  EXPECT_EQ(model->sessions[0].viewer.lock(), nullptr);
}

// A device is due 86400 s after it was last verified, and the text tells how much of that is left.
// Nothing left, or less than nothing, reads "Check-in due".
TEST_F(SettingsModelTest, CheckInSaysWhenTheDeviceIsDue) {
  struct Case {
    std::chrono::seconds verifiedAgo;
    const char* text;
  };
  // With 3600 s left the text still counts minutes, "60 min", and at 3601 s it changes to hours.
  // Hours are cut off: 10 s after a check 23 h 59 min 50 s remain, shown as 23 h. At the short end
  // 30 s reads "1 min", so a device that isn't due yet never shows zero.
  const Case cases[] = {
      {86400s, "Check-in due"},
      {90000s, "Check-in due"},
      {23h + 30min, "Check-in in 30 min"},
      {10s, "Check-in in 23 h"},
      {86400s - 3600s, "Check-in in 60 min"},
      {86400s - 3601s, "Check-in in 1 h"},
      {86400s - 30s, "Check-in in 1 min"},
  };
  for (const auto& c : cases) {
    // The age is part of the token so that each device gets its own token and id.
    auto d = device("Phone", "token-" + std::to_string(c.verifiedAgo.count()) + "-0123456789");
    d.verifiedAt = clock.wallNow() - c.verifiedAgo;
    fake.deviceList.push_back(d);
  }
  auto model = make();
  model->refresh(true, true, kDirect);
  ASSERT_EQ(model->devices.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(model->devices[i].checkIn, cases[i].text)
        << "verified " << cases[i].verifiedAgo.count() << " s ago";
  }
}

// Four devices that differ in one respect each: the shared link, a device with no keys, one with a
// native key, and one with a passkey and a push subscription.
TEST_F(SettingsModelTest, DeviceRowsShowKeysLinkAndPresence) {
  auto link = device(std::string(ownerLinkName), "link-token-0123456789");
  link.owner = true;
  auto plain = device("Old tablet", "plain-token-0123456789");
  auto native = device("App phone", "native-token-0123456789");
  native.nativeKey = Bytes("key");
  auto passkey = device("Laptop", "passkey-token-0123456789");
  passkey.passkeys.push_back(Passkey{"example.org", "cred", Bytes("pub"), 0});
  passkey.push = PushSubscription{"https://push.example/1", "p", "a"};
  fake.deviceList = {link, plain, native, passkey};
  // Presence is looked up by token, not by the row's id, so the fake lists the token here.
  fake.online = {"native-token-0123456789"};

  auto model = make();
  model->refresh(true, true, kDirect);
  ASSERT_EQ(model->devices.size(), 4u);
  const auto& rows = model->devices;
  EXPECT_EQ(rows[0].name, "Your own devices (shared link)");
  EXPECT_TRUE(rows[0].link);
  EXPECT_TRUE(rows[0].owner);
  EXPECT_EQ(rows[1].name, "Old tablet");
  EXPECT_FALSE(rows[1].link);
  EXPECT_EQ(rows[1].id, "id-plain-token-0123456789");

  EXPECT_FALSE(rows[1].faceID) << "neither a passkey nor a native key";
  EXPECT_TRUE(rows[2].faceID) << "a native key only";
  EXPECT_TRUE(rows[3].faceID) << "a passkey";

  EXPECT_FALSE(rows[1].online);
  EXPECT_TRUE(rows[2].online);
  EXPECT_FALSE(rows[1].notifications);
  // A push subscription on the device is enough for this flag. Whether anything can send to it is
  // a separate question, answered by phoneNotified.
  EXPECT_TRUE(rows[3].notifications);
}

TEST_F(SettingsModelTest, AddedIsTheMediumDateInTheUsersZone) {
  // 2026-01-05 22:30 UTC is already the 6th in Tokyo.
  WallTime added = WallTime(std::chrono::seconds(1767652200));
  auto d = device("Phone", "token-0123456789abcdef");
  d.added = added;
  fake.deviceList = {d};

  auto model = make();
  model->refresh(true, true, kDirect);
  ASSERT_EQ(model->devices.size(), 1u);
  EXPECT_EQ(model->devices[0].added, "Jan 5, 2026");

  // Both models read the same fake and the same device; the zone of the date formatter alone moves
  // 22:30 on the 5th to 07:30 on the 6th, nine hours ahead.
  SettingsModel tokyo(all(), clock, "", std::make_unique<MediumDate>("en_US", "Asia/Tokyo"));
  tokyo.refresh(true, true, kDirect);
  EXPECT_EQ(tokyo.devices[0].added, "Jan 6, 2026");
}

// The five steps are screen, input, keep-awake, login item and autorestart. Keep-awake counts when
// it is both switched on and held, and autorestart when it is known to be on. Where autorestart
// can't be read it leaves the total as well, so 4 of 4 is reachable.
TEST_F(SettingsModelTest, SetupCountsOnlyWhatIsReallyDone) {
  struct Case {
    const char* what;
    bool screen, access, stayAwake, held, loginItem;
    std::optional<bool> autorestart;
    bool readable;
    int done, total;
  };
  const Case cases[] = {
      {"nothing, not even the login item", false, false, false, false, false, std::nullopt, true, 0,
       5},
      {"keep-awake on but not held", false, false, true, false, false, std::nullopt, true, 0, 5},
      {"keep-awake held", false, false, true, true, false, std::nullopt, true, 1, 5},
      {"held but switched off", false, false, false, true, false, std::nullopt, true, 0, 5},
      {"screen and input", true, true, false, false, false, std::nullopt, true, 2, 5},
      {"autorestart unknown", true, true, true, true, true, std::nullopt, true, 4, 5},
      {"autorestart off", true, true, true, true, true, false, true, 4, 5},
      {"everything", true, true, true, true, true, true, true, 5, 5},
      {"unreadable autorestart: all that can be done", true, true, true, true, true, std::nullopt,
       false, 4, 4},
      {"unreadable, login item missing", true, true, true, true, false, std::nullopt, false, 3, 4},
  };
  // The fake is kept from case to case, so each field a case depends on is written anew; the model
  // is built fresh.
  for (const auto& c : cases) {
    fake.power.stayAwake = c.stayAwake;
    fake.power.awakeHeld = c.held;
    fake.power.autorestart = c.autorestart;
    fake.power.autorestartReadable = c.readable;
    fake.checks.loginItem = c.loginItem;
    auto model = make();
    model->refresh(c.screen, c.access, kDirect);
    EXPECT_EQ(model->setupDone(), c.done) << c.what;
    EXPECT_EQ(model->setupTotal(), c.total) << c.what;
    // Ready depends on screen and input alone, so it can be true while setup steps are still open.
    EXPECT_EQ(model->ready(), c.screen && c.access) << c.what;
  }
}

// Observers are told after each refresh without any comparison of old and new values, so a
// callback must cope with being called for nothing.
TEST_F(SettingsModelTest, EveryRefreshTellsEachObserverOnce) {
  auto model = make();
  int window = 0;
  int menu = 0;
  model->observe([&] { ++window; });
  model->observe([&] { ++menu; });
  // These two fields belong to whoever drives the window. They are set before the refresh to show
  // that it leaves them as they were.
  model->note = "Restarting";
  model->settingPower = true;

  model->refresh(true, true, kDirect);
  EXPECT_EQ(window, 1);
  EXPECT_EQ(menu, 1);
  model->refresh(true, true, kDirect);
  EXPECT_EQ(window, 2) << "nothing changed, observers are told all the same";
  EXPECT_EQ(menu, 2);
  EXPECT_EQ(model->note, "Restarting") << "refresh never writes it";
  EXPECT_TRUE(model->settingPower) << "refresh never writes it";
}

// Each value is set to something other than an empty default where possible, so a field that
// refresh forgot to copy would stand out.
TEST_F(SettingsModelTest, RefreshCopiesTheSources) {
  fake.currentCode = "123456";
  fake.expires = clock.monoNow() + 7s;
  fake.pending = {{"r1", "Guest phone", false}, {"r2", "Old phone", true}};
  fake.isPaused = true;
  fake.available = "2.1";
  fake.power = {true, false, "no login manager (logind) answers", std::nullopt, false, true, true};
  fake.checks = {"the X display lacks DAMAGE", true, false, "this copy runs from a build folder"};

  auto model = make();
  // The two permissions arrive as arguments, while the reason for a missing one comes from the
  // checks source. Here the screen is refused and input is granted, so mixing up the two arguments
  // would fail the test.
  model->refresh(false, true, kDirect);
  EXPECT_EQ(model->code, "123456");
  EXPECT_EQ(model->codeExpires, clock.monoNow() + 7s);
  ASSERT_EQ(model->requests.size(), 2u);
  EXPECT_EQ(model->requests[1].name, "Old phone");
  EXPECT_TRUE(model->requests[1].renew);
  EXPECT_TRUE(model->paused);
  EXPECT_EQ(model->update, "2.1");
  EXPECT_FALSE(model->screenOK);
  EXPECT_TRUE(model->accessOK);
  EXPECT_EQ(model->screenProblem, "the X display lacks DAMAGE");
  EXPECT_TRUE(model->accessibilityBus);
  EXPECT_EQ(model->awakeProblem, "no login manager (logind) answers");
  EXPECT_EQ(model->loginItemProblem, "this copy runs from a build folder");
  EXPECT_FALSE(model->autorestartReadable);
  EXPECT_TRUE(model->fileVault);
  EXPECT_TRUE(model->laptop);

  // The next refresh replaces what went away.
  fake.pending.clear();
  fake.available.reset();
  model->refresh(false, true, kDirect);
  EXPECT_TRUE(model->requests.empty());
  EXPECT_FALSE(model->update.has_value());
}

// phoneNotified is the registry's own answer. The owner device below has a subscription from the
// start, yet the flag stays false until the registry says otherwise.
TEST_F(SettingsModelTest, APhoneIsNotifiedExactlyWhenTheRegistrySaysAnOwnerCanBe) {
  auto owner = device("Owner phone", "owner-token-0123456789");
  owner.owner = true;
  owner.push = PushSubscription{"https://push.example/1", "p", "a"};
  fake.deviceList = {owner};
  auto model = make();
  model->refresh(true, true, kDirect);
  EXPECT_TRUE(model->devices[0].notifications);
  EXPECT_FALSE(model->phoneNotified) << "a target nothing sends to notifies nobody";
  fake.notified = true;
  model->refresh(true, true, kDirect);
  EXPECT_TRUE(model->phoneNotified);
}

// With a relay the owner's link is the public address plus "?k=" and the owner token, and guests
// get the bare address. The direct link stays the same in both cases.
TEST_F(SettingsModelTest, LinksWithAndWithoutARelayHost) {
  fake.owner = "owner-token-0123456789";
  auto model = make();

  // No relay host: the direct link is the owner's link, and guests get it
  // without the key.
  fake.relayURL = "";
  model->refresh(true, true, kDirect);
  EXPECT_EQ(model->ownerLink, kDirect);
  EXPECT_EQ(model->directLink, kDirect);
  EXPECT_EQ(model->relayLink, "http://192.168.1.20:9248/");
  EXPECT_FALSE(model->relayUp);

  fake.relayURL = "https://relay.example/m/abc/";
  fake.relayConnected = true;
  model->refresh(true, true, kDirect);
  EXPECT_EQ(model->ownerLink, "https://relay.example/m/abc/?k=owner-token-0123456789");
  EXPECT_EQ(model->directLink, kDirect);
  EXPECT_EQ(model->relayLink, "https://relay.example/m/abc/");
  EXPECT_TRUE(model->relayUp);
}

// The source reads the identity and asks the callback anew on each call, which is why changing the
// host or the flag after construction shows at once. A host containing a path is refused, and a
// loopback host with a port gives a plain http link with the id under /m/.
TEST(IdentityRelaySourceTest, NoUsableHostMeansNoPublicLink) {
  RelayIdentity identity{"abc", "key", ""};
  bool up = false;
  IdentityRelaySource relay(identity, [&up] { return up; });
  EXPECT_EQ(relay.publicURL(), "");
  EXPECT_FALSE(relay.connected());
  identity.host = "relay.net/evil";
  EXPECT_EQ(relay.publicURL(), "");
  identity.host = "127.0.0.1:9250";
  EXPECT_EQ(relay.publicURL(), "http://127.0.0.1:9250/m/abc/");
  up = true;
  EXPECT_TRUE(relay.connected());
}

}  // namespace
}  // namespace kestrova
