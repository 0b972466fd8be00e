#include "platform/linux/self_restart.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"
#include "tests/unit/platform/process_record.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

long long monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

// A folder with a copy of the recorder at bin/program, and a link standing
// in for /proc/self/exe.
struct FakeInstall {
  FakeInstall() {
    fs::create_directories(folder.path() + "/bin");
    fs::copy_file(KESTROVA_PROCESS_RECORDER, program);
    fs::permissions(program, fs::perms::owner_all);
  }
  std::string pointSelfAt(const std::string& target) {
    fs::remove(self);
    fs::create_symlink(target, self);
    return self;
  }
  test::TempFolder folder;
  std::string program = folder.path() + "/bin/program";
  std::string self = folder.path() + "/self";
};

TEST(SelfRestart, FindsTheProgramToStartAgain) {
  FakeInstall install;
  const std::string& base = install.folder.path();
  std::string quoted = base + "/a\"b";
  fs::create_directories(quoted);
  fs::copy_file(install.program, quoted + "/program");
  struct Row {
    std::string linkTarget;  // empty: no link at all
    std::optional<std::string> expected;
  };
  const Row rows[] = {
      {install.program, install.program},
      // Replaced by an upgrade: the new file at the same path.
      {install.program + " (deleted)", install.program},
      // Removed without a replacement.
      {base + "/bin/gone (deleted)", std::nullopt},
      {base + "/bin/missing", std::nullopt},
      {base + "/bin", std::nullopt},
      {quoted + "/program", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.linkTarget);
    fs::remove(install.self);
    if (!row.linkTarget.empty()) install.pointSelfAt(row.linkTarget);
    EXPECT_EQ(restartPath(install.self), row.expected);
  }
  install.pointSelfAt(quoted + "/program");
  EXPECT_FALSE(restartProgram({"--restarted"}, install.self));
  EXPECT_TRUE(waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD) << "something started";
}

// A stand-in for this program forks from the test, holds a lock as the
// single-instance lock is held, asks for a restart, stays `lingerMs` and
// exits. The recorder, started as the new copy, notes whether the lock was
// free: it is only once the stand-in has exited.
TEST(SelfRestart, StartsTheNewCopyOnlyAfterTheOldOneHasExited) {
  struct Row {
    int lingerMs;
    long long earliestNs;  // after the restart was asked for
  };
  const Row rows[] = {{0, 600'000'000LL}, {1500, 1'500'000'000LL}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lingerMs);
    FakeInstall install;
    std::string self = install.pointSelfAt(install.program + " (deleted)");
    std::string lockPath = install.folder.path() + "/lock";
    std::string recordPath = install.folder.path() + "/record";
    setenv("KESTROVA_RECORD", recordPath.c_str(), 1);
    setenv("KESTROVA_RECORD_LOCK", lockPath.c_str(), 1);

    long long asked = monotonicNs();
    pid_t standIn = fork();
    ASSERT_GE(standIn, 0);
    if (standIn == 0) {
      // Opened first, so the lock's descriptor closes before the pipe's
      // when the process exits.
      int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (lock < 0 || flock(lock, LOCK_EX) != 0) _exit(2);
      bool started = restartProgram({"--restarted", "two words"}, self);
      usleep(static_cast<useconds_t>(row.lingerMs) * 1000);
      _exit(started ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(standIn, &status, 0), standIn);
    unsetenv("KESTROVA_RECORD");
    unsetenv("KESTROVA_RECORD_LOCK");
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the helper did not start";
    EXPECT_TRUE(waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD);

    auto record = test::awaitRecord(recordPath);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->number("lockfree"), 1) << "started while the old copy held its lock";
    EXPECT_GE(record->number("started") - asked, row.earliestNs);
    EXPECT_EQ(record->argv, (Strings{install.program, "--restarted", "two words"}));
    std::map<int, std::string> onlyStandard = {
        {0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}};
    EXPECT_EQ(record->fds, onlyStandard);
    EXPECT_EQ(record->number("sid"), record->number("pid"));
    EXPECT_NE(record->number("ppid"), standIn);
  }
}

}  // namespace
}  // namespace kestrova
