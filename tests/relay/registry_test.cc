/*
 * Checks how computers register with an id and a key. The first accepted key for an allowed id is
 * pinned, later attempts are compared with that pin, and the pins file carries it over a restart.
 * Failed attempts are counted by address on the fake clock, so tests that expect success keep
 * clear of earlier failures or wait them out.
 */
#include "relay/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/secret_file.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_folder.h"

namespace kestrova::relay {
namespace {

using Outcome = Registry::Outcome;

const std::string kKey = "abcdefghijklmnop0123";
const std::string kOtherKey = "qrstuvwxyzABCDEF4567";

// The order of the members matters: the registry is built last, from the clock, the limits and a
// path inside the folder.
struct RegistryTest : ::testing::Test {
  test::FakeClock clock;
  AddressLimits limits{clock};
  test::TempFolder folder;
  std::string pinsPath = folder.path() + "/pins.json";
  Registry registry{clock, limits, pinsPath, {}};

  void SetUp() override { registry.setAllowed(parseAllowList("# computers\nhome\n  office  # the one at work\n\n")); }
  Outcome attempt(const std::string& query, const std::string& address = "192.0.2.1") {
    return registry.registerComputer(query, address).outcome;
  }
};

TEST_F(RegistryTest, PinsTheFirstKeyAndChecksLaterOnes) {
  struct Case {
    std::string query;
    Outcome outcome;
  };
  // The rows share one registry and run in order: the first pins kKey for home, which is why
  // kOtherKey is wrong in the third.
  const Case cases[] = {
      {"id=home&key=" + kKey, Outcome::Accepted},           // allowed and new: pinned
      {"key=" + kKey + "&id=home&v=2", Outcome::Accepted},  // the right key again
      {"id=home&key=" + kOtherKey, Outcome::WrongKey},
      {"id=stranger&key=" + kKey, Outcome::NotAllowed},
      {"id=home&id=office&key=" + kKey, Outcome::BadRequest},
      {"id=home&key=" + kKey + "&key=" + kKey, Outcome::BadRequest},
      {"id=home", Outcome::BadRequest},
      {"id=home&key=" + kKey.substr(0, 15), Outcome::BadRequest},
      {"id=home&key=" + std::string(129, 'k'), Outcome::BadRequest},
      {"id=ho%6De&key=" + kKey, Outcome::BadRequest},
      {"id=office&key=" + kOtherKey, Outcome::Accepted},  // another computer pins its own key
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(attempt(c.query, "198.51.100." + std::to_string(&c - cases)), c.outcome);
  }
  EXPECT_TRUE(registry.known("home"));
  EXPECT_FALSE(registry.known("stranger"));
}

TEST_F(RegistryTest, PinsSurviveARestartAndHoldNoKey) {
  ASSERT_EQ(attempt("id=home&key=" + kKey), Outcome::Accepted);
  clock.advance(std::chrono::hours(5));
  ASSERT_EQ(attempt("id=home&key=" + kKey), Outcome::Accepted);

  struct stat info {};
  ASSERT_EQ(stat(pinsPath.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::string text = readWholeFile(pinsPath).content;
  EXPECT_EQ(text.find(kKey), std::string::npos);
  EXPECT_NE(text.find(keyHash(kKey)), std::string::npos);

  PinsRead read = readPins(pinsPath);
  ASSERT_FALSE(read.error);
  // This has to come before the lookups below, since operator[] would add an empty entry for a
  // missing id.
  ASSERT_EQ(read.pins.count("home"), 1u);
  EXPECT_EQ(read.pins["home"].lastSeen - read.pins["home"].firstSeen, 5 * 3600);

  // Only the pins come from the file; the allowed ids must be set again. Without the pins, the
  // other key would be accepted as a first one.
  Registry restarted(clock, limits, pinsPath, read.pins);
  restarted.setAllowed({"home"});
  EXPECT_EQ(restarted.registerComputer("id=home&key=" + kOtherKey, "192.0.2.9").outcome, Outcome::WrongKey);
  EXPECT_EQ(restarted.registerComputer("id=home&key=" + kKey, "192.0.2.9").outcome, Outcome::Accepted);
}

TEST_F(RegistryTest, UnreadablePinsAreAnErrorAndMissingOnesAreNone) {
  EXPECT_FALSE(readPins(folder.path() + "/absent.json").error);
  // In order: not JSON, not an object, a hash that is not a string, and an id with a slash whose
  // hash has a full 64 characters, so that the id is at fault.
  const std::string bad[] = {"{not json", "[]", "{\"home\": {\"sha256\": 5}}",
                             "{\"h/x\": {\"sha256\": \"" + std::string(64, 'a') + "\"}}"};
  for (const std::string& text : bad) {
    std::ofstream(pinsPath) << text;
    EXPECT_TRUE(readPins(pinsPath).error) << text;
  }
  std::ofstream(pinsPath) << "{}";
  // The content is valid, so only the permissions can cause the error. Root can read the file
  // regardless, hence the check on the user.
  chmod(pinsPath.c_str(), 0);
  if (geteuid() != 0) {
    EXPECT_TRUE(readPins(pinsPath).error);
  }
}

TEST_F(RegistryTest, TenFailuresBlockTheAddressForTenMinutes) {
  for (int i = 0; i < 10; ++i) EXPECT_EQ(attempt("id=home&key=" + kKey.substr(0, 15)), Outcome::BadRequest);
  // Even the right key is refused while the address is blocked, though another address can still
  // register.
  EXPECT_EQ(attempt("id=home&key=" + kKey), Outcome::TooMany);
  EXPECT_EQ(attempt("id=home&key=" + kKey, "192.0.2.2"), Outcome::Accepted);
  clock.advance(std::chrono::minutes(10));
  EXPECT_EQ(attempt("id=home&key=" + kKey), Outcome::Accepted);
}

TEST_F(RegistryTest, FailuresOlderThanTenMinutesDoNotCount) {
  for (int i = 0; i < 9; ++i) attempt("id=stranger&key=" + kKey);
  clock.advance(std::chrono::minutes(10));
  // The tenth failure comes when the first nine are ten minutes old, so one counts instead of ten
  // and the address is not blocked.
  attempt("id=stranger&key=" + kKey);
  EXPECT_EQ(attempt("id=home&key=" + kKey), Outcome::Accepted);
}

}  // namespace
}  // namespace kestrova::relay
