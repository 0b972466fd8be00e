/*
 * Runs real commands and small shell scripts through `PosixToolRunner` and checks how they are
 * started, read, stopped and reaped. Tests mostly write a script into a temporary folder, run it
 * with a deadline and a flag for capturing output, and compare the end, exit status and output in
 * the `ToolResult`. They then check that no child process remains. That check covers the whole
 * test process, so a child left by one test would also show up in a later one.
 */
#include "platform/linux/tool_runner_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_folder.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using End = ToolResult::End;
using SteadyClock = std::chrono::steady_clock;

// A shell script the test writes, run as a tool by its absolute path.
std::string writeScript(const test::TempFolder& folder, const std::string& name,
                        const std::string& body, mode_t mode = 0755) {
  std::string path = folder.path() + "/" + name;
  // The stream is a temporary that closes here, because Linux refuses to execute a file still open
  // for writing. An existing script of the same name is replaced, which the loops below rely on.
  std::ofstream(path) << "#!/bin/sh\n" << body;
  // A new file from a stream has no execute permission, and `chmod`, unlike file creation, is not
  // narrowed by the umask.
  chmod(path.c_str(), mode);
  return path;
}

// No child of this process is left, running or a zombie.
bool noChildren() { return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }

// Gone, or a zombie of someone else (a grandchild reparented to init).
bool notRunning(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  if (text.empty()) return true;
  // The line looks like `123 (sleep) S 1 ...`. The name may itself contain spaces or parentheses,
  // so the state letter is found two characters after the last `)`.
  std::size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() &&
         (text[close + 2] == 'Z' || text[close + 2] == 'X');
}

// The kernel ends a killed process shortly after the signal; look for a
// while.
bool endsSoon(pid_t pid) {
  // Up to 200 looks 10 ms apart, about two seconds in all.
  for (int i = 0; i < 200; ++i) {
    if (notRunning(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

double secondsSince(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

TEST(PosixToolRunner, AToolPastItsDeadlineIsStoppedAndReaped) {
  PosixToolRunner runner;
  auto start = SteadyClock::now();
  ToolResult result = runner.run("/bin/sleep", {"10"}, 200ms, false);
  EXPECT_EQ(result.end, End::TimedOut);
  EXPECT_FALSE(result.succeeded());
  EXPECT_GE(secondsSince(start), 0.2);
  EXPECT_LT(secondsSince(start), 5.0);
  EXPECT_TRUE(noChildren());
}

TEST(PosixToolRunner, AToolThatIgnoresTermIsKilledWithItsChildren) {
  test::TempFolder folder;
  // The script leaves the sleeper's pid in a file because the output of a run that timed out is
  // not handed back.
  const std::string pidFile = folder.path() + "/sleeper";
  // The sleep inherits the ignored SIGTERM and the output pipe: left alive,
  // it would keep the pipe open for ten seconds.
  std::string body = "trap '' TERM\nsleep 10 &\necho $! >" + pidFile + "\necho started\nwait\n";
  std::string script = writeScript(folder, "stubborn", body);
  PosixToolRunner runner;
  auto start = SteadyClock::now();
  ToolResult result = runner.run(script, {}, 300ms, true);
  double took = secondsSince(start);
  EXPECT_EQ(result.end, End::TimedOut);
  EXPECT_EQ(result.output, "");
  // 0.3 s until the deadline plus 1 s of grace is 1.3 s, less a little slack.
  EXPECT_GE(took, 1.29) << "SIGKILL comes a second after SIGTERM";
  EXPECT_LT(took, 5.0);
  EXPECT_TRUE(noChildren());
  std::ifstream pidText(pidFile);
  pid_t sleeper = 0;
  ASSERT_TRUE(pidText >> sleeper);
  // The sleeper is a grandchild, which `waitpid` cannot see, so it is looked up by pid in `/proc`.
  EXPECT_TRUE(endsSoon(sleeper));
}

TEST(PosixToolRunner, OutputIsReadWhileTheToolRuns) {
  test::TempFolder folder;
  // Far more than a pipe holds: a tool read only after it ended would be
  // stuck in its write until the deadline.
  std::string script = writeScript(folder, "talker", "yes 0123456789abcdef | head -c 1048576\n");
  std::string expected;
  while (expected.size() < 1048576) expected += "0123456789abcdef\n";
  // Lines are 17 bytes, so the loop ends at 61,681 x 17 = 1,048,577. Cutting one byte drops the
  // last newline, just as `head -c` does.
  expected.resize(1048576);
  PosixToolRunner runner;
  ToolResult result = runner.run(script, {}, 10s, true);
  EXPECT_EQ(result.end, End::Exited);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_TRUE(result.succeeded());
  EXPECT_EQ(result.output.size(), expected.size());
  // Compared as a bool so that a mismatch does not print a megabyte of text.
  EXPECT_TRUE(result.output == expected);
  EXPECT_TRUE(noChildren());
}

TEST(PosixToolRunner, OutputBeyondFourMebibytesIsAFailure) {
  test::TempFolder folder;
  struct Case {
    const char* what;
    std::string body;
    End end;
    std::size_t size;
  };
  // The limit is inclusive: 4 x 1024 x 1024 = 4,194,304 bytes are returned whole, and one more
  // byte discards everything read so far.
  const Case cases[] = {
      {"exactly 4 MiB", "head -c 4194304 /dev/zero\n", End::Exited, 4194304},
      {"one byte more", "head -c 4194305 /dev/zero\n", End::OutputTooLarge, 0},
      {"a tool that never stops writing", "exec yes\n", End::OutputTooLarge, 0},
  };
  PosixToolRunner runner;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string script = writeScript(folder, "writer", c.body);
    ToolResult result = runner.run(script, {}, 30s, true);
    EXPECT_EQ(result.end, c.end);
    EXPECT_EQ(result.output.size(), c.size);
    EXPECT_TRUE(noChildren());
  }
}

TEST(PosixToolRunner, HowAToolEnded) {
  test::TempFolder folder;
  struct Case {
    const char* what;
    std::string body;
    bool capture;
    End end;
    int status;
    std::string output;
  };
  // A non-zero exit still counts as `Exited` and keeps its output, while a signal gives status -1.
  // `printf` repeats its format for each argument, so the brackets show that `$HOME` and `;`
  // arrive unexpanded and that the empty argument is kept.
  const Case cases[] = {
      {"exit 0", "echo fine\n", true, End::Exited, 0, "fine\n"},
      {"exit 3", "echo partial\nexit 3\n", true, End::Exited, 3, "partial\n"},
      {"output not captured", "echo lost\n", false, End::Exited, 0, ""},
      {"the arguments as given", "printf '[%s]' \"$@\"\n", true, End::Exited, 0,
       "[status][--json][a b][$HOME][;][]"},
      {"a signal of its own", "kill -KILL $$\n", true, End::Signalled, -1, ""},
  };
  PosixToolRunner runner;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string script = writeScript(folder, "ender", c.body);
    ToolResult result =
        runner.run(script, {"status", "--json", "a b", "$HOME", ";", ""}, 5s, c.capture);
    EXPECT_EQ(result.end, c.end);
    EXPECT_EQ(result.exitStatus, c.status);
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.succeeded(), c.end == End::Exited && c.status == 0);
  }
  EXPECT_TRUE(noChildren());
}

TEST(PosixToolRunner, WhatIsNotAnExecutableFileStartsNothing) {
  test::TempFolder folder;
  std::string plain = writeScript(folder, "plain", "exit 0\n", 0644);
  // Executable but without a `#!` line: a shell would run it as a script, the runner must not.
  std::string noInterpreter = folder.path() + "/no-interpreter";
  std::ofstream(noInterpreter) << "exit 0\n";
  chmod(noInterpreter.c_str(), 0755);
  // The file itself exists and is executable, so the failure only appears when the kernel looks
  // for its interpreter.
  std::string badInterpreter = folder.path() + "/bad-interpreter";
  std::ofstream(badInterpreter) << "#!/nonexistent/sh\nexit 0\n";
  chmod(badInterpreter.c_str(), 0755);
  PosixToolRunner runner;
  // `true` would be found by a `PATH` search and `bin/true` depends on the current folder; only
  // absolute paths are accepted.
  for (const std::string& path :
       {std::string(), std::string("true"), std::string("bin/true"), folder.path() + "/missing",
        folder.path(), plain, noInterpreter, badInterpreter, std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    ToolResult result = runner.run(path, {}, 5s, true);
    EXPECT_EQ(result.end, End::NotStarted);
    EXPECT_FALSE(result.succeeded());
  }
  EXPECT_TRUE(noChildren());
}

TEST(PosixToolRunner, TheToolGetsNullStandardFilesNoOtherDescriptorAndDefaultSignals) {
  test::TempFolder folder;
  // A descriptor this program opened without close-on-exec, as libraries do.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // A fixed number the script can look for. `dup2` leaves close-on-exec off on the new descriptor.
  ASSERT_EQ(dup2(ends[1], 57), 57);
  // This program ignores SIGPIPE; a tool must not inherit that, nor a
  // blocked signal.
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr1, nullptr);

  // `$$` is the shell's own pid, so the links read are the shell's and not those of `readlink`.
  // Field 5 of `stat` is the process group, which equals the pid when the tool leads its own
  // group.
  std::string script =
      writeScript(folder, "inspect",
                  "readlink /proc/$$/fd/0\n"
                  "readlink /proc/$$/fd/1 | cut -c1-5\n"
                  "readlink /proc/$$/fd/2\n"
                  "if [ -e /proc/$$/fd/57 ]; then echo 57 open; else echo 57 closed; fi\n"
                  "group=$(cut -d' ' -f5 /proc/$$/stat)\n"
                  "[ \"$group\" = $$ ] && echo own group\n");
  PosixToolRunner runner;
  ToolResult result = runner.run(script, {}, 5s, true);
  // The shell clears its signal mask when it starts; grep does not.
  ToolResult signals =
      runner.run("/bin/grep", {"-E", "^Sig(Blk|Ign):", "/proc/self/status"}, 5s, true);

  // The signal state is put back before the checks, since a failing `ASSERT` leaves the test at
  // once.
  pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);
  sigaction(SIGPIPE, &previous, nullptr);
  close(57);
  close(ends[0]);
  close(ends[1]);
  EXPECT_EQ(result.end, End::Exited);
  EXPECT_EQ(result.output,
            "/dev/null\n"
            "pipe:\n"
            "/dev/null\n"
            "57 closed\n"
            "own group\n");
  ASSERT_EQ(signals.end, End::Exited);
  // Starting with all bits set makes a missing line fail instead of passing as zero.
  unsigned long long blocked = ~0ULL;
  unsigned long long ignored = ~0ULL;
  std::istringstream lines(signals.output);
  std::string name;
  std::string value;
  while (lines >> name >> value) {
    (name == "SigBlk:" ? blocked : ignored) = std::stoull(value, nullptr, 16);
  }
  EXPECT_EQ(blocked, 0u);
  // glibc's spawn leaves its two internal signals (32 and 33) ignored; none
  // of 1–31 may be.
  EXPECT_EQ(ignored & 0x7fffffffu, 0u) << std::hex << ignored;
}

TEST(PosixToolRunner, RunsFromSeveralThreadsAtOnce) {
  test::TempFolder folder;
  std::string script = writeScript(folder, "echo", "sleep 0.1\necho \"$1\"\n");
  PosixToolRunner runner;
  // Sized before the threads start, so each one writes only its own element and no lock is needed.
  std::vector<ToolResult> results(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back(
        [&, i] { results[i] = runner.run(script, {std::to_string(i)}, 10s, true); });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i].end, End::Exited);
    EXPECT_EQ(results[i].output, std::to_string(i) + "\n");
  }
  // Checked only after all the joins, as a run still going would count as a child.
  EXPECT_TRUE(noChildren());
}

}  // namespace
}  // namespace kestrova
