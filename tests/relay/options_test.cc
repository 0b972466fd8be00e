/*
 * Runs argument lists through parseOptions and checks the values or that an error is reported. One
 * list starts a server, one carries a command for a single id, and the rest must be refused.
 */
#include "relay/options.h"

#include <gtest/gtest.h>

namespace kestrova::relay {
namespace {

TEST(RelayOptions, ReadsTheCommandLine) {
  // A repeated --listen adds an address, and the brackets around an IPv6 host are dropped. Both
  // file paths follow from --state: "/s" gives "/s/allow".
  ParsedOptions full = parseOptions({"--listen", "[::1]:8443", "--listen", "127.0.0.1:80", "--cert", "c.pem",
                                     "--key", "k.pem", "--state", "/s", "--head-timeout", "3"});
  ASSERT_FALSE(full.error) << *full.error;
  ASSERT_EQ(full.options.listen.size(), 2u);
  EXPECT_EQ(full.options.listen[0].host, "::1");
  EXPECT_EQ(full.options.listen[0].port, 8443);
  EXPECT_EQ(full.options.listen[1].host, "127.0.0.1");
  EXPECT_EQ(full.options.headTimeout, std::chrono::seconds(3));
  EXPECT_EQ(full.options.allowPath(), "/s/allow");
  EXPECT_EQ(full.options.pinsPath(), "/s/pins.json");

  // A command needs neither a certificate nor --plain, and an explicit --allow sets the path.
  ParsedOptions command = parseOptions({"--allow", "/etc/a", "allow", "home-1"});
  ASSERT_FALSE(command.error);
  EXPECT_EQ(command.options.command, "allow");
  EXPECT_EQ(command.options.commandId, "home-1");
  EXPECT_EQ(command.options.allowPath(), "/etc/a");

  // Most rows include --plain so that the missing certificate is not what gets them refused.
  const std::vector<std::vector<std::string>> refused = {
      {"--cert", "c.pem"},                       // no key and not plain
      {"--plain", "--listen", "127.0.0.1"},      // no port
      {"--plain", "--listen", "[::1:80"},        // unclosed bracket
      {"--plain", "--listen", "host:99999"},     // port out of range
      {"--plain", "--head-timeout", "0"},
      {"--plain", "--state"},                    // no value
      {"unpin", "../x"},                         // not an id
      {"--plain", "--verbose"},
  };
  for (const auto& args : refused) EXPECT_TRUE(parseOptions(args).error) << args.back();
}

}  // namespace
}  // namespace kestrova::relay
