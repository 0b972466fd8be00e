/*
 * Fills one address up to its room through PeerLimits, then checks that one more is refused, that
 * another address is unaffected and that a dropped slot can be taken again.
 */
#include "server/peer_limits.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrova {
namespace {

TEST(PeerLimits, EachAddressHasItsOwnRoomAndGetsItBack) {
  struct Case {
    const char* address;
    std::size_t room;
  };
  const Case cases[] = {
      {"192.168.1.7", 64},
      {"127.0.0.1", 256},  // local tools and every relayed stream
      {"127.0.0.2", 64},
      {"fe80::1", 64},
  };
  PeerLimits limits;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    // A slot holds its place for as long as the shared_ptr lives, so all of them must be kept here
    // for the limit to be reached.
    std::vector<std::shared_ptr<void>> slots;
    for (std::size_t i = 0; i < c.room; ++i) {
      slots.push_back(limits.admit(Endpoint::parse(c.address, 1000 + i)));
      ASSERT_TRUE(slots.back());
    }
    EXPECT_FALSE(limits.admit(Endpoint::parse(c.address, 9)));
    // A greedy address takes nothing from another one.
    EXPECT_TRUE(limits.admit(Endpoint::parse("10.0.0.99", 9)));
    slots.pop_back();
    EXPECT_TRUE(limits.admit(Endpoint::parse(c.address, 9)));
    slots.clear();
    EXPECT_EQ(limits.open(Endpoint::parse(c.address, 9)), 0u);
  }
}

}  // namespace
}  // namespace kestrova
