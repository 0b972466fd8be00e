/*
 * Starts a real recorder process through launchDetached and openDesktopEntry, then compares what
 * it wrote about itself with what was asked for. The record's path travels in the environment, so
 * each test that expects a record sets KESTROVA_RECORD before the launch and unsets it afterwards.
 * The launched program is not a child that can be waited for, so awaitRecord polls for its file
 * instead. A temporary folder per test keeps one test's record from being read by another.
 */
#include "platform/linux/detached_launch.h"
#include "platform/linux/entry_launch.h"

#include <errno.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"
#include "tests/unit/platform/process_record.h"

namespace kestrova {
namespace {

using Strings = std::vector<std::string>;

// waitpid returns 0 while a child still runs and a pid for a zombie, which it also reaps. Only -1
// with ECHILD means that no child exists in either state.
bool hasNoChild() { return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }

// Descriptors a program of ours holds that an app must never get: a
// listener (an app holding the port would stop our next start) and a pipe,
// both without close-on-exec.
struct InheritableDescriptors {
  InheritableDescriptors() {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at zero, so the kernel picks a free one and runs side by side do not
    // collide.
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener, 4);
    EXPECT_EQ(pipe(pipeFds), 0);
  }
  ~InheritableDescriptors() {
    close(listener);
    close(pipeFds[0]);
    close(pipeFds[1]);
  }
  int listener = -1;
  int pipeFds[2] = {-1, -1};
};

TEST(DetachedLaunch, StartsAProgramCutOffFromThisOne) {
  test::TempFolder folder;
  std::string recordPath = folder.path() + "/record";
  setenv("KESTROVA_RECORD", recordPath.c_str(), 1);
  // Lives to the end of the test, so the descriptors are open at the moment of the launch.
  InheritableDescriptors held;
  // Ignored and blocked signals survive exec unless the launcher resets them.
  signal(SIGPIPE, SIG_IGN);
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigprocmask(SIG_BLOCK, &blocked, &previous);

  // A shell would split, unquote, expand or drop some of these. Getting them back unchanged, the
  // empty one included, shows that each string is passed as it stands.
  Strings argv = {KESTROVA_PROCESS_RECORDER, "two words", "\"quoted\" $HOME", "", "--icon"};
  auto result = launchDetached(argv, folder.path());

  // The signal state and the environment are restored before the first ASSERT, which returns from
  // the test on failure and would leave them changed for later tests.
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  signal(SIGPIPE, SIG_DFL);
  unsetenv("KESTROVA_RECORD");
  ASSERT_TRUE(std::holds_alternative<pid_t>(result))
      << std::get<LaunchProblem>(result).step << " " << std::get<LaunchProblem>(result).error;
  pid_t pid = std::get<pid_t>(result);
  EXPECT_TRUE(hasNoChild()) << "a zombie or an unreaped child is left";

  auto record = test::awaitRecord(recordPath);
  ASSERT_TRUE(record.has_value());
  // The returned pid must be that of the program itself; one belonging to a process in between
  // would differ here.
  EXPECT_EQ(record->number("pid"), pid);
  EXPECT_EQ(record->argv, argv);
  EXPECT_EQ(record->values["cwd"], folder.path());
  // The whole map is compared, so an inherited listener or pipe end would show up as an extra
  // entry.
  std::map<int, std::string> onlyStandard = {{0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}};
  EXPECT_EQ(record->fds, onlyStandard);
  EXPECT_EQ(record->number("sid"), pid) << "does not lead its own session";
  EXPECT_EQ(record->number("pgid"), pid);
  EXPECT_NE(record->number("ppid"), getpid());
  // Signal n is bit n-1 of these hexadecimal masks. SIGPIPE, 13, left ignored would read
  // 0000000000001000, so all zeros means that both the ignored and the blocked signal were reset.
  EXPECT_EQ(record->values["sigign"], "0000000000000000");
  EXPECT_EQ(record->values["sigblk"], "0000000000000000");
}

TEST(DetachedLaunch, ReportsWhyNothingStarted) {
  test::TempFolder folder;
  std::string notExecutable = folder.path() + "/plain";
  std::ofstream(notExecutable) << "text\n";
  struct Row {
    Strings argv;
    std::string workingFolder;
    std::string step;
    int error;
  };
  // Each row can fail at one step only: the third has a runnable program, so just its folder is
  // wrong. A bare name without a slash is refused with EINVAL rather than searched for, as is an
  // empty argv.
  const Row rows[] = {
      {{folder.path() + "/missing"}, folder.path(), "exec", ENOENT},
      {{notExecutable}, folder.path(), "exec", EACCES},
      {{KESTROVA_PROCESS_RECORDER}, folder.path() + "/no-folder", "chdir", ENOENT},
      {{"recorder"}, folder.path(), "argv", EINVAL},
      {{}, folder.path(), "argv", EINVAL},
  };
  for (const Row& row : rows) {
    // front() on an empty vector is undefined, so the row without arguments gets a label of its
    // own.
    SCOPED_TRACE(row.argv.empty() ? "(no argv)" : row.argv.front());
    auto result = launchDetached(row.argv, row.workingFolder);
    ASSERT_TRUE(std::holds_alternative<LaunchProblem>(result));
    EXPECT_EQ(std::get<LaunchProblem>(result).step, row.step);
    EXPECT_EQ(std::get<LaunchProblem>(result).error, row.error);
    EXPECT_TRUE(hasNoChild());
  }
  EXPECT_FALSE(std::filesystem::exists(folder.path() + "/record"));
}

// A program started with its standard descriptors closed gets /dev/null and
// the report pipe at 0–2; putting /dev/null there must not replace the pipe
// nor leave the app with 0–2 closed.
TEST(DetachedLaunch, WorksFromAProgramWithoutStandardDescriptors) {
  test::TempFolder folder;
  std::string recordPath = folder.path() + "/record";
  setenv("KESTROVA_RECORD", recordPath.c_str(), 1);
  // The descriptors are closed in a forked caller, because the test process needs its own for
  // output. The caller reports through its exit status, and _exit keeps it from running the exit
  // handlers and flushing the buffers it copied from the test.
  pid_t caller = fork();
  ASSERT_GE(caller, 0);
  if (caller == 0) {
    close(0);
    close(1);
    close(2);
    auto result = launchDetached({KESTROVA_PROCESS_RECORDER, "bare"}, folder.path());
    _exit(std::holds_alternative<pid_t>(result) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(caller, &status, 0), caller);
  unsetenv("KESTROVA_RECORD");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "no pid came back";
  auto record = test::awaitRecord(recordPath);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->argv, (Strings{KESTROVA_PROCESS_RECORDER, "bare"}));
  std::map<int, std::string> onlyStandard = {{0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}};
  EXPECT_EQ(record->fds, onlyStandard);
}

// An entry is started as a menu starts it: Exec expanded, the program found
// on the search path, in the entry's Path folder.
TEST(DetachedLaunch, OpensADesktopEntry) {
  test::TempFolder folder;
  std::string bin = folder.path() + "/bin";
  std::filesystem::create_directories(bin);
  std::filesystem::create_symlink(KESTROVA_PROCESS_RECORDER, bin + "/recorder");
  std::string work = folder.path() + "/work";
  std::filesystem::create_directories(work);
  std::string entry = folder.path() + "/notes.desktop";
  // The file holds four backslashes in the quoted argument: the string escapes leave two and the
  // quoting leaves one. %f and %U vanish without a file, %k becomes the entry's path, and %i
  // becomes two arguments.
  std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Notes\nIcon=notes\nPath=" << work
                       << "\nExec=recorder \"two words\" %f %U --entry %k %i \"a \\\\\\\\ b\" 100%%\n";
  std::string recordPath = folder.path() + "/record";
  setenv("KESTROVA_RECORD", recordPath.c_str(), 1);
  // The first search folder does not exist, so the search must go on to the second. The last
  // argument is a folder other than Path, so the cwd check below shows that Path wins.
  auto started = openDesktopEntry(entry, "", "/nowhere:" + bin, folder.path());
  unsetenv("KESTROVA_RECORD");
  ASSERT_TRUE(std::holds_alternative<pid_t>(started)) << std::get<std::string>(started);
  auto record = test::awaitRecord(recordPath);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->argv, (Strings{bin + "/recorder", "two words", "--entry", entry, "--icon",
                                   "notes", "a \\ b", "100%"}));
  EXPECT_EQ(record->values["cwd"], work);
  EXPECT_EQ(record->number("sid"), std::get<pid_t>(started));

  struct Row {
    const char* exec;
    const char* why;
  };
  for (const Row& row : {Row{"recorder \"open", "its Exec line starts nothing"},
                         Row{"recorder %x", "its Exec line starts nothing"},
                         Row{"missing-program", "its program was not found"}}) {
    SCOPED_TRACE(row.exec);
    // Opening the stream truncates the previous entry, and the temporary stream closes at the end
    // of the statement, so the text is on file before openDesktopEntry reads it.
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Notes\nExec=" << row.exec
                         << "\n";
    auto result = openDesktopEntry(entry, "", bin, folder.path());
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    // rfind from position 0 is a prefix test, so the message may go on with details.
    EXPECT_EQ(std::get<std::string>(result).rfind(row.why, 0), 0u) << std::get<std::string>(result);
  }
  EXPECT_TRUE(std::holds_alternative<std::string>(
      openDesktopEntry(folder.path() + "/none.desktop", "", bin, folder.path())));
}

}  // namespace
}  // namespace kestrova
