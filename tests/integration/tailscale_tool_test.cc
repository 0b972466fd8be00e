// The name lookup and the certificate against the stand-in Tailscale tool,
// run as a real child process by the posix_spawn runner.
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/linux/tool_runner_posix.h"
#include "reach/tailscale_cert.h"
#include "reach/tailscale_name.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_ca.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Kept without a trailing dot. The status JSON in these tests adds one after the name, and
// `magicDNSName` is expected to return the name without it.
const std::string kHost = "kestrova-e2e.tail0000.ts.net";

// A copy of the stand-in tool in a folder of its own, which is also its
// knob folder.
class StandInTool {
 public:
  // The folder must exist before the copy goes into it. The support folder is only named here, not
  // created.
  StandInTool() {
    fs::create_directory(knobs_);
    fs::copy_file(FAKE_TAILSCALE, path_);
    fs::permissions(path_, fs::perms::owner_all);
  }
  const std::string& path() const { return path_; }
  const std::string& support() const { return support_; }
  // Empty content still creates the file, which is how a bare knob such as `hang` is set. The
  // temporary stream closes at the end of the statement, so the content is written out before a
  // tool is run.
  void set(const std::string& knob, const std::string& content = "") const {
    std::ofstream(knobs_ + "/" + knob, std::ios::binary) << content;
  }
  // Returns an empty string when there is no `calls` file.
  std::string calls() const {
    std::ifstream in(knobs_ + "/calls");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  // The declaration order matters: each path below is built from a member above it, and members
  // are initialised in this order.
  test::TempFolder folder_;
  std::string knobs_ = folder_.path() + "/bin";
  std::string path_ = knobs_ + "/tailscale";
  std::string support_ = folder_.path() + "/support";
};

// Permission bits only, with the file type masked off. A path that cannot be read gives 0, so a
// missing file fails a comparison with 0700 or 0600.
unsigned modeOf(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// A status of a tailnet of a few hundred peers, far more than a pipe holds.
std::string largeStatus(const std::string& dnsName) {
  std::string status =
      R"({"BackendState":"Running","Self":{"DNSName":")" + dnsName + R"("},"Peer":{)";
  // The tags alone come to 900 x 1200 = 1,080,000 characters, already more than the 1,048,576 the
  // test asks for.
  for (int i = 0; i < 900; ++i) {
    if (i) status += ",";
    status += "\"nodekey:" + std::to_string(i) + "\":{\"DNSName\":\"peer" + std::to_string(i) +
              ".tail0000.ts.net.\",\"OS\":\"linux\",\"Tags\":[\"" + std::string(1200, 't') + "\"]}";
  }
  return status + "}}";
}

TEST(StandInTailscale, NameAndCertificateEndToEnd) {
  test::TestCA ca;
  test::TestKeyPair pair = ca.issue(kHost);
  StandInTool tool;
  std::string status = largeStatus(kHost + ".");
  ASSERT_GT(status.size(), 1024u * 1024);
  tool.set("status.json", status);
  tool.set("cert.pem", pair.certificatePem + ca.certificatePem());
  tool.set("key.pem", pair.privateKeyPem);
  PosixToolRunner runner;

  std::optional<std::string> name = magicDNSName(runner, tool.path());
  ASSERT_EQ(name, kHost);
  TailscaleCert cert(runner, tool.support(), tool.path());
  std::optional<TlsIdentity> identity = cert.identity(*name);
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(identity->certificateChainPem, pair.certificatePem + ca.certificatePem());
  EXPECT_EQ(identity->privateKeyPem, pair.privateKeyPem);
  EXPECT_EQ(modeOf(cert.dir()), 0700u);
  EXPECT_EQ(modeOf(cert.dir() + "/key.pem"), 0600u);
  // Comparing the whole log shows that the lookup and the certificate took one call each, in this
  // order, with both files written straight into the certificate's folder.
  EXPECT_EQ(tool.calls(), "status --json\ncert --cert-file " + cert.dir() +
                              "/cert.pem --key-file " + cert.dir() + "/key.pem " + kHost + "\n");
  // With `WNOHANG`, `waitpid` gives 0 for a child still running and a pid for an unreaped one. A
  // negative result therefore means no child was left behind.
  EXPECT_LT(waitpid(-1, nullptr, WNOHANG), 0);
}

TEST(StandInTailscale, ToolFaults) {
  test::TestCA ca;
  test::TestKeyPair pair = ca.issue(kHost);
  struct Case {
    // The two expectations are independent. The certificate is asked for with `kHost`, not with
    // the name just looked up, so a failing status still expects an identity.
    const char* what;
    std::vector<std::pair<std::string, std::string>> knobs;
    bool name;
    bool identity;
  };
  const Case cases[] = {
      {"all well", {}, true, true},
      {"slow, within the time-outs", {{"delay", "0.3"}}, true, true},
      {"status fails", {{"status.exit", "1"}}, false, true},
      {"cert fails", {{"cert.exit", "1"}}, true, false},
      {"not JSON", {{"status.flood", "1048576"}}, false, true},
      {"cert writes cert.pem only", {{"one-file", "cert"}}, true, false},
      {"cert writes key.pem only", {{"one-file", "key"}}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new tool for each case, so that neither knobs nor certificate files carry over from the
    // case before.
    StandInTool tool;
    tool.set("status.json", R"({"Self":{"DNSName":")" + kHost + R"(."}})");
    tool.set("cert.pem", pair.certificatePem);
    tool.set("key.pem", pair.privateKeyPem);
    for (const auto& [knob, content] : c.knobs) tool.set(knob, content);
    PosixToolRunner runner;
    EXPECT_EQ(magicDNSName(runner, tool.path()).has_value(), c.name);
    EXPECT_EQ(TailscaleCert(runner, tool.support(), tool.path()).identity(kHost).has_value(),
              c.identity);
  }
  EXPECT_LT(waitpid(-1, nullptr, WNOHANG), 0);
}

TEST(StandInTailscale, AHangingToolIsStopped) {
  StandInTool tool;
  tool.set("hang");
  PosixToolRunner runner;
  // The tool hangs, so only the 200 ms deadline can end this run.
  ToolResult result = runner.run(tool.path(), {"status", "--json"}, 200ms, true);
  EXPECT_EQ(result.end, ToolResult::End::TimedOut);
  EXPECT_LT(waitpid(-1, nullptr, WNOHANG), 0);
  // An unknown command line is refused, as the real tool does.
  EXPECT_EQ(runner.run(tool.path(), {"up"}, 5s, false).exitStatus, 2);
}

}  // namespace
}  // namespace kestrova
