/*
 * Checks the JSON text of the paired-device list in both directions, along with the date
 * conversion. `encodeDevices` and `decodeDevices` run as a round trip, then `decodeDevices` alone
 * reads hand-written text with members left out or of the wrong type. The decoder gets the current
 * time and a random source as arguments, so the defaults it fills in are fixed values that a test
 * can compare.
 */
#include "access/device_file.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using namespace std::chrono_literals;

// A record without an id gets one from this source, here 000000000000.
const RandomSource zeros = [](unsigned char* out, std::size_t n) {
  std::fill(out, out + n, static_cast<unsigned char>(0));
};

TEST(DeviceFile, DatesCountFrom2001) {
  // 978307200 is 1 January 2001, 00:00 UTC, in Unix seconds: 11,323 days of 86,400 seconds.
  WallTime start2001 = WallTime(978307200s);
  EXPECT_DOUBLE_EQ(secondsSince2001(start2001), 0.0);
  EXPECT_DOUBLE_EQ(secondsSince2001(start2001 + 1500ms), 1.5);
  EXPECT_EQ(fromSecondsSince2001(86400.25), start2001 + 86400s + 250ms);
}

TEST(DeviceFile, EveryFieldSurvivesARoundTrip) {
  // Half seconds are exact in a double, so the round trip is exact too.
  WallTime t = WallTime(1'700'000'000s) + 500ms;
  // Values that are easy to lose: quotes and an emoji in the name, a sign count above the signed
  // 32-bit range, and a key with a zero byte, which needs its explicit length.
  PairedDevice full{"0123456789ab",
                    "Ann \"the\" phone \xF0\x9F\x93\xB1",
                    std::string(48, 'a'),
                    t,
                    false,
                    PushSubscription{"https://push.example/x", "BPk", "au"},
                    t + 5s,
                    {Passkey{"mac.example", "cred-1", Bytes(65, '\x04'), 4'000'000'000u},
                     Passkey{"other.example", "cred-2", "\x01\x02", 0}},
                    Bytes("\x04\x00\xff", 3)};
  PairedDevice bare{"ba5eba5eba5e",
                    std::string(ownerLinkName),
                    std::string(48, 'b'),
                    t,
                    true,
                    std::nullopt,
                    t,
                    {},
                    std::nullopt};

  std::string text = encodeDevices({full, bare});
  EXPECT_NE(text.find("\n  {\n    \"id\""), std::string::npos) << "indented for people";
  // The search starts at the second device's id, since the first device does have this member.
  EXPECT_EQ(text.find("nativeKey", text.find("ba5eba5eba5e")), std::string::npos)
      << "absent optional members are not written";

  // The time passed here differs from `t`, so a date lost in writing could not pass as a default.
  auto back = decodeDevices(text, WallTime(), zeros);
  ASSERT_TRUE(back.has_value());
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[0], full);
  EXPECT_EQ((*back)[1], bare);
}

TEST(DeviceFile, MissingOptionalMembersGetTheirDefaults) {
  WallTime now = WallTime(1'800'000'000s);
  // The first record takes its owner flag from the name and both dates from `now`. The second
  // takes `verifiedAt` from `added`, not from `now`, and its unknown member is skipped.
  auto devices = decodeDevices(R"([
    {"name": "Link from the Mac window", "token": "t1"},
    {"name": "Guest", "token": "t2", "added": 700000000.5, "unknown": [1, 2]},
    {"id": "x", "name": "Link from the Mac window", "token": "t3", "owner": false,
     "added": 1, "verifiedAt": 2}
  ])",
                               now, zeros);
  ASSERT_TRUE(devices.has_value());
  ASSERT_EQ(devices->size(), 3u);
  const auto& link = (*devices)[0];
  EXPECT_EQ(link.id, "000000000000");
  EXPECT_TRUE(link.owner);
  EXPECT_EQ(link.added, now);
  EXPECT_EQ(link.verifiedAt, now);
  EXPECT_TRUE(link.passkeys.empty());
  const auto& guest = (*devices)[1];
  EXPECT_FALSE(guest.owner);
  EXPECT_EQ(guest.verifiedAt, guest.added);
  EXPECT_EQ(guest.added, fromSecondsSince2001(700000000.5));
  EXPECT_FALSE((*devices)[2].owner) << "a stored owner flag wins over the name";
}

TEST(DeviceFile, OneBadElementMakesTheWholeFileUnreadable) {
  // A passkey must have its sign count, and in the last row one good device does not save the
  // list.
  const char* cases[] = {
      "",
      "not json",
      "{}",
      R"([{"name": "a"}])",
      R"([{"token": "t"}])",
      R"([{"name": 1, "token": "t"}])",
      R"([{"name": "a", "token": "t", "id": 5}])",
      R"([{"name": "a", "token": "t", "owner": "yes"}])",
      R"([{"name": "a", "token": "t", "added": "today"}])",
      R"([{"name": "a", "token": "t", "push": {"endpoint": "https://x", "p256dh": "k"}}])",
      R"([{"name": "a", "token": "t", "passkeys": {}}])",
      R"([{"name": "a", "token": "t", "passkeys": [{"rpId": "r", "credentialId": "c",
          "publicKey": "BA=="}]}])",
      R"([{"name": "a", "token": "t", "passkeys": [{"rpId": "r", "credentialId": "c",
          "publicKey": "BA==", "signCount": -1}]}])",
      R"([{"name": "a", "token": "t", "nativeKey": "not base64!"}])",
      R"([{"name": "ok", "token": "t"}, 7])",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(decodeDevices(text, WallTime(), zeros).has_value()) << text;
  }
  // An empty list is a valid file with no devices, unlike the empty text above.
  EXPECT_TRUE(decodeDevices("[]", WallTime(), zeros).has_value());
}

}  // namespace
}  // namespace kestrova
