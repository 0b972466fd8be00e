#include "reach/relay_identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_folder.h"

namespace kestrova {
namespace {

TEST(RelayIdentity, FirstLaunchMakesAndKeepsAnIdentity) {
  test::TempFolder temp;
  const std::string& folder = temp.path();
  auto first = RelayIdentity::load(folder, "relay.example.net");
  ASSERT_EQ(first.id.size(), 12u);
  EXPECT_EQ(first.id.find_first_not_of("abcdefghjkmnpqrstuvwxyz23456789"), std::string::npos);
  ASSERT_EQ(first.key.size(), 48u);
  EXPECT_EQ(first.key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(first.publicURL(), "https://relay.example.net/m/" + first.id + "/");
  EXPECT_EQ(first.connectURL(), "wss://relay.example.net/mac?id=" + first.id + "&key=" + first.key);
  struct stat st {};
  ASSERT_EQ(stat((folder + "/relay.json").c_str(), &st), 0);
  // The file holds the key, so nobody but its owner may read or write it; the mask drops the
  // file-type bits of st_mode.
  EXPECT_EQ(st.st_mode & 0777, 0600);

  auto again = RelayIdentity::load(folder, "relay.example.net");
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(again.key, first.key);
}

TEST(RelayIdentity, FileCases) {
  struct Case {
    const char* file;
    bool kept;
    const char* host;
    const char* link;  // none when the relay stays off
  };
  const Case cases[] = {
      {R"({"id":"abc","key":"k123456789abcdef","host":"localhost:8443"})", true, "localhost:8443",
       "http://localhost:8443/m/abc/"},
      {R"({"id":"abc","key":"k123456789abcdef","host":"127.0.0.1:9"})", true, "127.0.0.1:9",
       "http://127.0.0.1:9/m/abc/"},
      {R"({"id":"abc","key":"k123456789abcdef","host":""})", true, "relay.example.net",
       "https://relay.example.net/m/abc/"},
      {R"({"id":"a_b-C","key":"k123456789abcdef","host":"[fd00::1]:443"})", true, "[fd00::1]:443",
       "https://[fd00::1]:443/m/a_b-C/"},
      // Names that only begin like this machine are somewhere else.
      {R"({"id":"abc","key":"k123456789abcdef","host":"localhost.example.net"})", true,
       "localhost.example.net", "https://localhost.example.net/m/abc/"},
      {R"({"id":"abc","key":"k123456789abcdef","host":"127.0.0.1.example.net"})", true,
       "127.0.0.1.example.net", "https://127.0.0.1.example.net/m/abc/"},
      // Hosts that would change the address: the relay stays off.
      {R"({"id":"abc","key":"k123456789abcdef","host":"evil.net/x?y"})", true, "evil.net/x?y", nullptr},
      {R"({"id":"abc","key":"k123456789abcdef","host":"relay.net:99999"})", true, "relay.net:99999",
       nullptr},
      {R"({"id":"abc","key":"k123456789abcdef","host":"a b"})", true, "a b", nullptr},
      {R"({"id":"abc"})", false, "relay.example.net", nullptr},
      {R"({"id":"abc","key":7})", false, "relay.example.net", nullptr},
      {R"(["abc"])", false, "relay.example.net", nullptr},
      {"not json", false, "relay.example.net", nullptr},
      // Values that would change the relay's address or the link.
      {R"({"id":"","key":"k123456789abcdef"})", false, "relay.example.net", nullptr},
      {R"({"id":"a&b","key":"k123456789abcdef"})", false, "relay.example.net", nullptr},
      {R"({"id":"a/b","key":"k123456789abcdef"})", false, "relay.example.net", nullptr},
      {R"({"id":"abc","key":"short"})", false, "relay.example.net", nullptr},
      {R"({"id":"abc","key":"k123456789abc#ef"})", false, "relay.example.net", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    test::TempFolder temp;
    const std::string& folder = temp.path();
    std::ofstream(folder + "/relay.json") << c.file;
    auto identity = RelayIdentity::load(folder, "relay.example.net");
    EXPECT_EQ(identity.host, c.host);
    if (c.kept) {
      EXPECT_EQ(identity.id, std::string(c.file).substr(7, std::string(c.file).find('"', 7) - 7));
      EXPECT_EQ(identity.usable(), c.link != nullptr);
      if (c.link) {
        EXPECT_EQ(identity.publicURL(), c.link);
        EXPECT_EQ(identity.connectURL().substr(0, 5),
                  std::string(c.link).substr(0, 5) == "http:" ? "ws://" : "wss:/");
      }
    } else {
      EXPECT_EQ(identity.id.size(), 12u);
      EXPECT_EQ(RelayIdentity::load(folder, "relay.example.net").id, identity.id);
    }
  }
}

TEST(RelayIdentity, ANewIdentityKeepsTheHostTheOwnerSet) {
  test::TempFolder temp;
  std::ofstream(temp.path() + "/relay.json") << R"({"id":"x&y","key":"k","host":"relay.home.net"})";
  auto identity = RelayIdentity::load(temp.path(), "");
  EXPECT_EQ(identity.id.size(), 12u);
  auto again = RelayIdentity::load(temp.path(), "");
  EXPECT_EQ(again.id, identity.id);
  EXPECT_EQ(again.host, "relay.home.net");
}

}  // namespace
}  // namespace kestrova
