/*
 * Checks the per-address limits on phones, computers and log lines, on a clock moved by hand. An
 * address is first turned into a key and the limits count by that key, so addresses with equal
 * keys share one allowance. A closed call gives an open place back, while the counts per minute
 * free up only as the clock advances.
 */
#include "relay/address_limits.h"

#include <gtest/gtest.h>

#include "tests/support/fake_clock.h"

namespace kestrova::relay {
namespace {

std::string key(const char* text) { return addressKey(boost::asio::ip::make_address(text)); }

TEST(AddressLimits, KeysGroupIPv4AndIPv6SlashSixtyFour) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"192.0.2.1", "192.0.2.1", true},
      {"192.0.2.1", "192.0.2.2", false},
      {"2001:db8:1:2::1", "2001:db8:1:2:ffff::9", true},
      {"2001:db8:1:2::1", "2001:db8:1:3::1", false},
      {"::ffff:192.0.2.1", "192.0.2.1", true},
      {"::ffff:192.0.2.1", "192.0.2.2", false},
  };
  for (const Case& c : cases) EXPECT_EQ(key(c.a) == key(c.b), c.same) << c.a << " " << c.b;
  EXPECT_EQ(addressText(boost::asio::ip::make_address("::ffff:192.0.2.1")), "192.0.2.1");
  EXPECT_EQ(addressText(boost::asio::ip::make_address("2001:db8::1")), "2001:db8::1");
}

TEST(AddressLimits, OpenPhonesPerAddress) {
  test::FakeClock clock;
  AddressLimits limits(clock);
  const std::string a = key("2001:db8:1:2::1"), sameNet = key("2001:db8:1:2::7"), other = key("2001:db8:1:3::1");
  // Takes up the open places of one key. sameNet differs only in its last 64 bits, so it has the
  // same key and is refused until a phone closes.
  for (std::size_t i = 0; i < AddressLimits::kOpenPhones; ++i) EXPECT_TRUE(limits.admitPhone(a));
  EXPECT_FALSE(limits.admitPhone(sameNet));
  EXPECT_TRUE(limits.admitPhone(other));
  limits.phoneClosed(a);
  EXPECT_TRUE(limits.admitPhone(sameNet));
}

TEST(AddressLimits, NewPhonesPerMinute) {
  test::FakeClock clock;
  AddressLimits limits(clock);
  const std::string a = key("192.0.2.1");
  // Closing at once keeps the open-phone limit out of play. With a limit of 120 the loop takes 120
  // × 100 ms = 12 s, and the 48 s below make 60; another limit needs another wait.
  for (std::size_t i = 0; i < AddressLimits::kPhonesPerMinute; ++i) {
    ASSERT_TRUE(limits.admitPhone(a));
    limits.phoneClosed(a);
    clock.advance(std::chrono::milliseconds(100));
  }
  EXPECT_FALSE(limits.admitPhone(key("::ffff:192.0.2.1")));
  clock.advance(std::chrono::seconds(48));  // the first start is now a minute old
  EXPECT_TRUE(limits.admitPhone(a));
  // The admission above used the one place that came free: the second start is only 59.9 s old.
  EXPECT_FALSE(limits.admitPhone(a));
}

TEST(AddressLimits, OpenComputersAndLogOncePerMinute) {
  test::FakeClock clock;
  AddressLimits limits(clock);
  const std::string a = key("192.0.2.1");
  for (std::size_t i = 0; i < AddressLimits::kOpenComputers; ++i) EXPECT_TRUE(limits.admitComputer(a));
  EXPECT_FALSE(limits.admitComputer(a));
  limits.computerClosed(a);
  EXPECT_TRUE(limits.admitComputer(a));

  EXPECT_TRUE(limits.shouldLog(a));
  EXPECT_FALSE(limits.shouldLog(a));
  clock.advance(std::chrono::seconds(60));
  EXPECT_TRUE(limits.shouldLog(a));
}

}  // namespace
}  // namespace kestrova::relay
