#include "reach/tailscale_cert.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>

#include "base/log.h"
#include "tests/support/recording_log.h"
#include "tests/support/recording_tool_runner.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_ca.h"
#include "tests/support/test_keys.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using test::RecordingToolRunner;

const std::string kHost = "kestrova-e2e.tail0000.ts.net";

unsigned modeOf(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Plays the tool: writes what it is given to the paths of its arguments,
// with the modes the tool might leave.
struct ToolWrites {
  std::optional<std::string> cert;
  std::optional<std::string> key;
  void operator()(const RecordingToolRunner::Call& call) const {
    ASSERT_EQ(call.arguments.size(), 6u);
    if (cert) writeFile(call.arguments[2], *cert);
    if (key) {
      writeFile(call.arguments[4], *key);
      chmod(call.arguments[4].c_str(), 0644);
    }
  }
};

class LogCapture {
 public:
  LogCapture() { setLogSink(log_); }
  ~LogCapture() { setLogSink(nullptr); }
  std::vector<std::string> lines() const { return log_->lines(); }

 private:
  std::shared_ptr<test::RecordingLog> log_ = std::make_shared<test::RecordingLog>();
};

TEST(TailscaleCert, AsksTheToolAndLoadsBothFiles) {
  test::TestCA ca;
  test::TestKeyPair pair = ca.issue(kHost);
  test::TempFolder temp;
  const std::string support = temp.path() + "/support/Kestrova";
  LogCapture log;
  RecordingToolRunner runner;
  runner.result = RecordingToolRunner::exited(0);
  runner.action = ToolWrites{pair.certificatePem + ca.certificatePem(), pair.privateKeyPem};

  TailscaleCert cert(runner, support);
  EXPECT_EQ(TailscaleCert::port, 9249);
  EXPECT_EQ(cert.dir(), support + "/tls");
  std::optional<TlsIdentity> identity = cert.identity(kHost);

  auto calls = runner.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].path, "/usr/bin/tailscale");
  EXPECT_EQ(calls[0].arguments,
            (std::vector<std::string>{"cert", "--cert-file", support + "/tls/cert.pem",
                                      "--key-file", support + "/tls/key.pem", kHost}));
  EXPECT_EQ(calls[0].timeout, std::chrono::seconds(45));
  EXPECT_FALSE(calls[0].captureOutput);
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(identity->certificateChainPem, pair.certificatePem + ca.certificatePem());
  EXPECT_EQ(identity->privateKeyPem, pair.privateKeyPem);
  EXPECT_EQ(modeOf(support + "/tls"), 0700u);
  EXPECT_EQ(modeOf(support + "/tls/key.pem"), 0600u);
  EXPECT_TRUE(log.lines().empty());
}

TEST(TailscaleCert, TightensAFolderThatExists) {
  test::TestCA ca;
  test::TestKeyPair pair = ca.issue(kHost);
  test::TempFolder temp;
  fs::create_directory(temp.path() + "/tls");
  chmod((temp.path() + "/tls").c_str(), 0755);
  RecordingToolRunner runner;
  runner.result = RecordingToolRunner::exited(0);
  runner.action = ToolWrites{pair.certificatePem, pair.privateKeyPem};
  TailscaleCert cert(runner, temp.path(), "/opt/tailscale");
  EXPECT_TRUE(cert.identity(kHost).has_value());
  EXPECT_EQ(runner.calls().at(0).path, "/opt/tailscale");
  EXPECT_EQ(modeOf(temp.path() + "/tls"), 0700u);
  EXPECT_EQ(modeOf(temp.path() + "/tls/key.pem"), 0600u);
}

TEST(TailscaleCert, FailuresGiveNoIdentity) {
  test::TestCA ca;
  test::TestKeyPair pair = ca.issue(kHost);
  test::TestKeyPair other = ca.issue(kHost);
  const std::string logPrefix = "Kestrova could not load the HTTPS certificate: ";
  struct Case {
    const char* what;
    ToolResult result;
    ToolWrites writes;
    bool logged;
  };
  const Case cases[] = {
      {"exit 1", RecordingToolRunner::exited(1), {pair.certificatePem, pair.privateKeyPem}, false},
      {"time-out",
       RecordingToolRunner::ended(ToolResult::End::TimedOut),
       {pair.certificatePem, pair.privateKeyPem},
       false},
      {"the tool is missing", RecordingToolRunner::ended(ToolResult::End::NotStarted), {}, false},
      {"only cert.pem written", RecordingToolRunner::exited(0), {pair.certificatePem, {}}, false},
      {"only key.pem written", RecordingToolRunner::exited(0), {{}, pair.privateKeyPem}, false},
      {"nothing written", RecordingToolRunner::exited(0), {}, false},
      {"2 MiB of certificate",
       RecordingToolRunner::exited(0),
       {pair.certificatePem + std::string(2 * 1024 * 1024, '\n'), pair.privateKeyPem},
       false},
      {"the key of another certificate",
       RecordingToolRunner::exited(0),
       {pair.certificatePem, other.privateKeyPem},
       true},
      {"an encrypted key",
       RecordingToolRunner::exited(0),
       {pair.certificatePem, test::encryptedKeyPem(pair.privateKeyPem)},
       true},
      {"empty files", RecordingToolRunner::exited(0), {"", ""}, true},
      {"not PEM", RecordingToolRunner::exited(0), {"certificate", "key"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder temp;
    LogCapture log;
    test::PasswordPromptWatch prompt;
    RecordingToolRunner runner;
    runner.result = c.result;
    runner.action = c.writes;
    EXPECT_EQ(TailscaleCert(runner, temp.path()).identity(kHost), std::nullopt);
    EXPECT_EQ(runner.calls().size(), 1u);
    EXPECT_FALSE(prompt.asked());
    auto lines = log.lines();
    if (c.logged) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_TRUE(std::regex_match(lines[0], std::regex(logPrefix + "[1-9][0-9]*"))) << lines[0];
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}

TEST(TailscaleCert, TheCodeOfAKeyMismatchIsLoggedInDecimal) {
  test::TestCA ca;
  test::TempFolder temp;
  LogCapture log;
  RecordingToolRunner runner;
  runner.result = RecordingToolRunner::exited(0);
  runner.action = ToolWrites{ca.issue(kHost).certificatePem, ca.issue(kHost).privateKeyPem};
  EXPECT_EQ(TailscaleCert(runner, temp.path()).identity(kHost), std::nullopt);
  // OpenSSL's packed code for "key values mismatch".
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{
                "Kestrova could not load the HTTPS certificate: " +
                std::to_string(ERR_PACK(ERR_LIB_X509, 0, X509_R_KEY_VALUES_MISMATCH))});
}

TEST(TailscaleCert, FilesOfAnEarlierRunAreNotTakenForNewOnes) {
  test::TestCA ca;
  test::TestKeyPair pair = ca.issue(kHost);
  test::TempFolder temp;
  RecordingToolRunner runner;
  runner.result = RecordingToolRunner::exited(0);
  runner.action = ToolWrites{pair.certificatePem, pair.privateKeyPem};
  TailscaleCert cert(runner, temp.path());
  ASSERT_TRUE(cert.identity(kHost).has_value());

  // The tool now says it succeeded but writes nothing.
  runner.action = ToolWrites{};
  EXPECT_EQ(cert.identity(kHost), std::nullopt);
}

TEST(TailscaleCert, AHostThatIsNoDnsNameReachesNoTool) {
  test::TempFolder temp;
  RecordingToolRunner runner;
  runner.result = RecordingToolRunner::exited(0);
  TailscaleCert cert(runner, temp.path());
  for (const char* host : {"", "--help", "-x.tail0000.ts.net", "a b.ts.net", "../x.ts.net"}) {
    SCOPED_TRACE(host);
    EXPECT_EQ(cert.identity(host), std::nullopt);
  }
  EXPECT_TRUE(runner.calls().empty());
}

}  // namespace
}  // namespace kestrova
