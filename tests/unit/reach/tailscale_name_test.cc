#include "reach/tailscale_name.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "reach/dns_name.h"
#include "tests/support/recording_tool_runner.h"

namespace kestrova {
namespace {

using End = ToolResult::End;
using test::RecordingToolRunner;

std::string statusWith(const std::string& dnsNameJson) {
  return R"({"Version":"1.70.0","BackendState":"Running","Self":{"ID":"n1","HostName":"kestrova",)"
         R"("DNSName":)" +
         dnsNameJson + R"(,"TailscaleIPs":["100.100.7.1"]},"MagicDNSSuffix":"tail0000.ts.net"})";
}

TEST(MagicDNSName, RunsStatusForThreeSecondsWithItsOutput) {
  RecordingToolRunner runner;
  runner.result = RecordingToolRunner::exited(0, statusWith(R"("kestrova.tail0000.ts.net.")"));
  EXPECT_EQ(magicDNSName(runner), "kestrova.tail0000.ts.net");
  auto calls = runner.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].path, "/usr/bin/tailscale");
  EXPECT_EQ(calls[0].arguments, (std::vector<std::string>{"status", "--json"}));
  EXPECT_EQ(calls[0].timeout, std::chrono::seconds(3));
  EXPECT_TRUE(calls[0].captureOutput);

  magicDNSName(runner, "/opt/tailscale/bin/tailscale");
  EXPECT_EQ(runner.calls().at(1).path, "/opt/tailscale/bin/tailscale");
}

TEST(MagicDNSName, ToolOutcomesAndOutputs) {
  const std::string good = statusWith(R"("kestrova.tail0000.ts.net.")");
  const std::string label63(63, 'a');
  // 253 characters in all, the most a name may have.
  const std::string long253 = std::string(61, 'a') + "." + std::string(61, 'b') + "." +
                              std::string(61, 'c') + "." + std::string(60, 'd') + ".ts.net";
  ASSERT_EQ(long253.size(), 253u);
  struct Case {
    const char* what;
    ToolResult result;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"the tool is missing", RecordingToolRunner::ended(End::NotStarted), std::nullopt},
      {"exit 1", RecordingToolRunner::exited(1, good), std::nullopt},
      {"time-out", RecordingToolRunner::ended(End::TimedOut), std::nullopt},
      {"killed by a signal", RecordingToolRunner::ended(End::Signalled), std::nullopt},
      {"too much output", RecordingToolRunner::ended(End::OutputTooLarge), std::nullopt},
      {"a trailing dot", RecordingToolRunner::exited(0, good), "kestrova.tail0000.ts.net"},
      {"dots at both ends",
       RecordingToolRunner::exited(0, statusWith(R"("..a.tail0000.ts.net..")")),
       "a.tail0000.ts.net"},
      {"no dot at all", RecordingToolRunner::exited(0, statusWith(R"("b-2.tail0000.ts.net")")),
       "b-2.tail0000.ts.net"},
      {"CR LF between the members",
       RecordingToolRunner::exited(
           0,
           "{\r\n  \"Self\": {\r\n    \"DNSName\": \"kestrova.tail0000.ts.net.\"\r\n  }\r\n}\r\n"),
       "kestrova.tail0000.ts.net"},
      {"a 63-character label",
       RecordingToolRunner::exited(0, statusWith("\"" + label63 + ".tail0000.ts.net.\"")),
       label63 + ".tail0000.ts.net"},
      {"253 characters", RecordingToolRunner::exited(0, statusWith("\"" + long253 + "\"")),
       long253},
      {"not JSON", RecordingToolRunner::exited(0, "Tailscale is stopped."), std::nullopt},
      {"empty", RecordingToolRunner::exited(0, ""), std::nullopt},
      {"JSON and more", RecordingToolRunner::exited(0, good + "{}"), std::nullopt},
      {"an array", RecordingToolRunner::exited(0, "[" + good + "]"), std::nullopt},
      {"Self missing", RecordingToolRunner::exited(0, R"({"DNSName":"a.tail0000.ts.net"})"),
       std::nullopt},
      {"Self a string", RecordingToolRunner::exited(0, R"({"Self":"a.tail0000.ts.net"})"),
       std::nullopt},
      {"Self null", RecordingToolRunner::exited(0, R"({"Self":null})"), std::nullopt},
      {"DNSName missing", RecordingToolRunner::exited(0, R"({"Self":{"HostName":"a"}})"),
       std::nullopt},
      {"DNSName a number", RecordingToolRunner::exited(0, statusWith("42")), std::nullopt},
      {"DNSName empty", RecordingToolRunner::exited(0, statusWith(R"("")")), std::nullopt},
      {"DNSName ending in CR LF",
       RecordingToolRunner::exited(0, statusWith(R"("kestrova.tail0000.ts.net\r\n")")),
       std::nullopt},
      {"DNSName with a CR LF inside",
       RecordingToolRunner::exited(0, statusWith(R"("evil\r\nLocation: x.tail0000.ts.net")")),
       std::nullopt},
      {"starting with -",
       RecordingToolRunner::exited(0, statusWith(R"("-kestrova.tail0000.ts.net")")), std::nullopt},
      {"an option as the name", RecordingToolRunner::exited(0, statusWith(R"("--help.ts.net")")),
       std::nullopt},
      {"a label ending with -",
       RecordingToolRunner::exited(0, statusWith(R"("kestrova-.tail0000.ts.net")")), std::nullopt},
      {"an empty label", RecordingToolRunner::exited(0, statusWith(R"("a..tail0000.ts.net")")),
       std::nullopt},
      {"a space", RecordingToolRunner::exited(0, statusWith(R"("my mac.tail0000.ts.net")")),
       std::nullopt},
      {"a slash", RecordingToolRunner::exited(0, statusWith(R"("a/b.tail0000.ts.net")")),
       std::nullopt},
      {"an underscore", RecordingToolRunner::exited(0, statusWith(R"("a_b.tail0000.ts.net")")),
       std::nullopt},
      {"a non-ASCII letter",
       RecordingToolRunner::exited(0, statusWith("\"caf\xc3\xa9.tail0000.ts.net\"")), std::nullopt},
      {"a 64-character label",
       RecordingToolRunner::exited(0, statusWith("\"a" + label63 + ".tail0000.ts.net\"")),
       std::nullopt},
      {"254 characters", RecordingToolRunner::exited(0, statusWith("\"a" + long253 + "\"")),
       std::nullopt},
      {"a custom domain", RecordingToolRunner::exited(0, statusWith(R"("kestrova.example.com.")")),
       std::nullopt},
      {"ts.net inside the name",
       RecordingToolRunner::exited(0, statusWith(R"("kestrova.ts.net.example.com")")),
       std::nullopt},
      {"ts.net without its dot", RecordingToolRunner::exited(0, statusWith(R"("kestrovats.net")")),
       std::nullopt},
      {".ts.net alone", RecordingToolRunner::exited(0, statusWith(R"(".ts.net")")), std::nullopt},
      {"ts.net alone", RecordingToolRunner::exited(0, statusWith(R"("ts.net.")")), std::nullopt},
      {"dots alone", RecordingToolRunner::exited(0, statusWith(R"("...")")), std::nullopt},
      {"5 MB of output",
       RecordingToolRunner::exited(0, R"({"Self":{"DNSName":"kestrova.tail0000.ts.net"},"Peer":")" +
                                          std::string(5'000'000, 'p') + "\"}"),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingToolRunner runner;
    runner.result = c.result;
    EXPECT_EQ(magicDNSName(runner), c.name);
  }
}

TEST(MagicDNSName, AStatusOfSeveralHundredPeersGivesTheName) {
  // A large tailnet's status is far more than a pipe holds.
  std::string status = R"({"Self":{"DNSName":"kestrova.tail0000.ts.net."},"Peer":{)";
  for (int i = 0; i < 600; ++i) {
    if (i) status += ",";
    status += "\"nodekey:" + std::to_string(i) + "\":{\"DNSName\":\"peer" + std::to_string(i) +
              ".tail0000.ts.net.\",\"HostName\":\"" + std::string(200, 'h') + "\"}";
  }
  status += "}}";
  ASSERT_GT(status.size(), 64u * 1024);
  EXPECT_EQ(magicDNSNameFromStatus(status), "kestrova.tail0000.ts.net");
}

TEST(ValidDnsName, Cases) {
  struct Case {
    const char* name;
    bool valid;
  };
  const Case cases[] = {
      {"a", true},     {"a.b", true},   {"A-1.b2", true}, {"192.0.2.1", true}, {"", false},
      {".", false},    {"a.", false},   {".a", false},    {"a..b", false},     {"-a.b", false},
      {"a-.b", false}, {"a.-b", false}, {"a b", false},   {"a/b", false},      {"a:1", false},
      {"a\n", false},  {"a*.b", false}, {"*.b", false},   {"a_b", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(validDnsName(c.name), c.valid);
  }
  EXPECT_FALSE(validDnsName(std::string_view("a\0b", 3)));
}

}  // namespace
}  // namespace kestrova
