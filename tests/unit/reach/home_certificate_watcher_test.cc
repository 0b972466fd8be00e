/*
 * Tests a HomeCertificateWatcher over real files while time stands still until a test moves it.
 * The fixture places a first pair, loads it as the identity in use and gives the watcher a
 * callback that records each chain it is handed and can refuse it. A test then replaces files,
 * advances the sequence by check periods and compares the recorded chains, the log lines and
 * watcher->current(). The last test builds its own watcher with a short period instead.
 */
#include "reach/home_certificate_watcher.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "tests/support/fake_clock.h"
#include "tests/support/manual_sequence.h"
#include "tests/support/recording_log.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_ca.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;

// Renewals on the fake clock and a manual sequence, over real files: each
// replacement is written beside the old file and renamed over it, as
// certificate tools do, and dated a minute later than the last one, since
// renewals come minutes apart and not within a file system's time step.
class HomeCertificateWatcherTest : public ::testing::Test {
 protected:
  // The order matters: the clock is set before issue, which takes its dates from it, and the pair
  // is in place before load, whose identity the watcher starts from.
  void SetUp() override {
    setLogSink(log);
    clock.setWall(system_clock::from_time_t(1930910400));  // 2031-03-10 12:00 UTC
    writeFile(HomeCertificate::settingsPath(folder.path()), R"({"host":"desk.home.test"})");
    place(issue(1));
    HomeCheck first = HomeCertificate::load(folder.path(), clock.wallNow());
    ASSERT_TRUE(first.identity) << first.reason;
    watcher = HomeCertificateWatcher::create(
        folder.path(), *first.identity, sequence, clock,
        [this](std::shared_ptr<const TlsIdentity> identity) -> std::optional<NetError> {
          // Recorded before the refusal below, so a chain that is turned down counts in
          // `installed` too.
          installed.push_back(identity->certificateChainPem);
          if (refuseInstall) return NetError{"TLS identity: ee key too small"};
          return std::nullopt;
        });
  }
  // The sink is set outside the fixture and would otherwise outlast it, sending later tests' lines
  // to this log.
  void TearDown() override { setLogSink(nullptr); }

  // A notAfter left at the default, the epoch, means 90 days from the fake now; from 2031-03-10
  // that is 2031-06-08.
  test::TestKeyPair issue(long serial, WallTime notAfter = {}) {
    test::LeafOptions options;
    options.subjectAltName = "DNS:desk.home.test";
    options.serial = serial;
    options.notBefore = clock.wallNow() - 24h;
    options.notAfter = notAfter == WallTime{} ? clock.wallNow() + 90 * 24h : notAfter;
    return ca.issue(options);
  }

  static void writeFile(const std::string& path, const std::string& content) {
    // The unnamed stream closes at the end of the statement, so the content is complete before
    // replace renames the file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  }

  void replace(const std::string& path, const std::string& content) {
    writeFile(path + ".new", content);
    std::rename((path + ".new").c_str(), path.c_str());
    // Raised before use, so the first file is dated 1,900,000,060 and no two replacements share a
    // time. The date is set after the rename, on the final path.
    fileTime += 60;
    const struct timespec times[2] = {{fileTime, 0}, {fileTime, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  }

  // Two separate replacements, yet the watcher meets only the finished pair, because no check runs
  // until a test advances the sequence.
  void place(const test::TestKeyPair& pair) {
    replace(HomeCertificate::certificatePath(folder.path()), pair.certificatePem);
    replace(HomeCertificate::keyPath(folder.path()), pair.privateKeyPem);
  }

  std::shared_ptr<test::RecordingLog> log = std::make_shared<test::RecordingLog>();
  test::TempFolder folder;
  test::TestCA ca;
  // Declared before `sequence`, whose initializer uses it; members are built in declaration order.
  test::FakeClock clock;
  std::shared_ptr<test::ManualSequence> sequence = std::make_shared<test::ManualSequence>(clock);
  std::shared_ptr<HomeCertificateWatcher> watcher;
  std::vector<std::string> installed;
  bool refuseInstall = false;
  long fileTime = 1'900'000'000;
};

TEST_F(HomeCertificateWatcherTest, AChangedPairReplacesTheIdentityAtTheNextCheck) {
  watcher->start();
  sequence->advance(HomeCertificateWatcher::kCheckEvery * 3);
  EXPECT_TRUE(installed.empty());  // nothing changed

  const test::TestKeyPair renewed = issue(2);
  place(renewed);
  // Stops one second short of the next check; the second added below reaches it.
  sequence->advance(HomeCertificateWatcher::kCheckEvery - 1s);
  EXPECT_TRUE(installed.empty());
  sequence->advance(1s);
  ASSERT_EQ(installed, std::vector<std::string>{renewed.certificatePem});
  EXPECT_EQ(watcher->current().identity->privateKeyPem, renewed.privateKeyPem);
  // Once taken, the new pair is the one compared against, so further checks do not install it
  // again.
  sequence->advance(HomeCertificateWatcher::kCheckEvery * 2);
  EXPECT_EQ(installed.size(), 1u);
  EXPECT_TRUE(log->lines().empty());
}

// A bad replacement is logged once and the identity in use stays; the pair
// finished later is taken.
TEST_F(HomeCertificateWatcherTest, ABrokenPairIsLoggedOnceAndTheOldOneStays) {
  watcher->start();
  const std::string inUse = watcher->current().identity->certificateChainPem;
  const test::TestKeyPair renewed = issue(3);
  // Only the certificate changes, which leaves a new certificate beside the old key, as a check
  // halfway through a renewal would find them.
  replace(HomeCertificate::certificatePath(folder.path()), renewed.certificatePem);
  sequence->advance(HomeCertificateWatcher::kCheckEvery);
  EXPECT_EQ(log->lines(), std::vector<std::string>{"Kestrova could not use the home certificate: "
                                                   "the key does not match the certificate"});
  EXPECT_TRUE(installed.empty());
  EXPECT_EQ(watcher->current().identity->certificateChainPem, inUse);
  // The same broken files stay in place for three more checks and add no line.
  sequence->advance(HomeCertificateWatcher::kCheckEvery * 3);
  EXPECT_EQ(log->lines().size(), 1u);

  replace(HomeCertificate::keyPath(folder.path()), renewed.privateKeyPem);
  sequence->advance(HomeCertificateWatcher::kCheckEvery);
  EXPECT_EQ(installed, std::vector<std::string>{renewed.certificatePem});

  // Files that vanish, and a listener that refuses the new pair.
  std::remove(HomeCertificate::keyPath(folder.path()).c_str());
  // The missing key yields the second log line, "could not be read", and leaves the identity
  // alone.
  sequence->advance(HomeCertificateWatcher::kCheckEvery);
  refuseInstall = true;
  place(issue(4));
  sequence->advance(HomeCertificateWatcher::kCheckEvery);
  // The renewed pair and the refused one. Only the first became current, as the next check shows.
  EXPECT_EQ(installed.size(), 2u);
  EXPECT_EQ(watcher->current().identity->certificateChainPem, renewed.certificatePem);
  EXPECT_EQ(log->lines(),
            (std::vector<std::string>{
                "Kestrova could not use the home certificate: the key does not match the "
                "certificate",
                "Kestrova could not use the home certificate: the certificate could not be read",
                "Kestrova could not use the home certificate: TLS identity: ee key too small"}));
}

TEST_F(HomeCertificateWatcherTest, TheExpiryNoticeComesOncePerCertificate) {
  watcher->start();
  sequence->runUntilIdle();
  EXPECT_TRUE(log->lines().empty());  // 90 days left

  // The one in use comes within 14 days of its end while nothing changes.
  clock.advance(90 * 24h - 14 * 24h + 1s);
  // The jump above is 76 days and 1 s, which leaves just under 14 of the 90 days. The files are
  // unchanged, so the notice has to come from the identity in use.
  sequence->advance(HomeCertificateWatcher::kCheckEvery);
  sequence->advance(HomeCertificateWatcher::kCheckEvery * 5);
  EXPECT_EQ(log->lines(),
            std::vector<std::string>{"Kestrova home certificate expires on 2031-06-08"});

  // A renewal that is itself short-lived gets its own notice.
  place(issue(5, clock.wallNow() + 3 * 24h));
  sequence->advance(HomeCertificateWatcher::kCheckEvery);
  ASSERT_EQ(log->lines().size(), 2u);
  // rfind from position 0 tests for a prefix. The last digit stays open because the date also
  // depends on the length of the check periods run so far.
  EXPECT_EQ(log->lines()[1].rfind("Kestrova home certificate expires on 2031-05-2", 0), 0u)
      << log->lines()[1];
  sequence->advance(HomeCertificateWatcher::kCheckEvery * 5);
  EXPECT_EQ(log->lines().size(), 2u);
}

// Covers the period argument and stop. The files hold junk, so each change shows as a log line and
// the install callback is never reached.
TEST(HomeCertificateWatcher, ChecksAtTheGivenPeriodUntilStopped) {
  test::TempFolder folder;
  test::FakeClock clock;
  auto sequence = std::make_shared<test::ManualSequence>(clock);
  int installs = 0;
  HomeIdentity nothing;  // stamps of no files: the first check sees a change
  // A year away, so no expiry notice mixes with the lines counted below.
  nothing.notAfter = clock.wallNow() + 365 * 24h;
  auto log = std::make_shared<test::RecordingLog>();
  setLogSink(log);
  auto watcher = HomeCertificateWatcher::create(
      folder.path(), nothing, sequence, clock,
      [&](std::shared_ptr<const TlsIdentity>) -> std::optional<NetError> {
        ++installs;
        return std::nullopt;
      },
      50ms);
  watcher->start();
  std::ofstream(HomeCertificate::certificatePath(folder.path())) << "x";
  sequence->advance(49ms);
  EXPECT_TRUE(log->lines().empty());
  sequence->advance(1ms);
  EXPECT_EQ(log->lines().size(), 1u);  // the broken file, once
  watcher->stop();
  // A change that a running watcher would notice. The second that follows spans twenty periods of
  // 50 ms and must bring no line.
  std::ofstream(HomeCertificate::keyPath(folder.path())) << "y";
  sequence->advance(1s);
  EXPECT_EQ(log->lines().size(), 1u);
  // stop also leaves no task waiting in the sequence.
  EXPECT_EQ(sequence->pendingCount(), 0u);
  EXPECT_EQ(installs, 0);
  setLogSink(nullptr);
}

}  // namespace
}  // namespace kestrova
