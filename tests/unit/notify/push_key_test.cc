/*
 * Checks that a push key is stored once, read back on later loads and replaced when the file holds
 * no valid key, and that base64URL writes no padding.
 */
#include "notify/push_key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_folder.h"

namespace kestrova {
namespace {

TEST(PushKey, KeptAcrossLoadsAndReplacedWhenInvalid) {
  test::TempFolder folder;
  std::string path = folder.path() + "/push-key";
  auto first = PushKey::loadOrCreate(path);
  ASSERT_TRUE(first);
  // 87 characters hold 65 bytes without padding: 21 groups of three give 84, the last two bytes
  // give 3.
  EXPECT_EQ(first->publicKey().size(), 87u);
  EXPECT_EQ(first->publicKey().find_first_of("+/="), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_EQ(st.st_size, 32);

  EXPECT_EQ(PushKey::loadOrCreate(path)->publicKey(), first->publicKey());

  // The first is a byte short; the others have the right length, so only their value rules them
  // out.
  for (const std::string& bad :
       {std::string(31, 'x'), std::string(32, '\0'), std::string(32, '\xff')}) {
    std::ofstream(path, std::ios::trunc) << bad;
    auto replaced = PushKey::loadOrCreate(path);
    ASSERT_TRUE(replaced);
    EXPECT_NE(replaced->publicKey(), first->publicKey());
    // Loading again shows the replacement was written to the file.
    EXPECT_EQ(PushKey::loadOrCreate(path)->publicKey(), replaced->publicKey());
  }
}

TEST(PushKey, Base64URL) {
  EXPECT_EQ(base64URL(""), "");
  EXPECT_EQ(base64URL("f"), "Zg");
  EXPECT_EQ(base64URL("fo"), "Zm8");
  EXPECT_EQ(base64URL("foo"), "Zm9v");
  EXPECT_EQ(base64URL("\xfb\xff\xbf"), "-_-_");
}

}  // namespace
}  // namespace kestrova
