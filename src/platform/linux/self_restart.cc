/*
 * Starts this program again once the running process has ended. The path, arguments and
 * descriptors are made ready first, then two forks leave a helper that is no child of this
 * process. The helper waits on a pipe whose write end stays open here: when this process exits the
 * kernel closes it, and the helper reads end of file and executes the program. After a successful
 * call the caller should exit soon, since the helper stops waiting after ten seconds.
 */
#include "platform/linux/self_restart.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string_view>

#include "platform/linux/detached_child.h"

namespace kestrova {
namespace {

// Linux adds this to the /proc link of a running executable whose file was removed or replaced.
constexpr std::string_view kDeletedMark = " (deleted)";
constexpr int kMaximumWaitMs = 10'000;
// Counted from the helper's start, even when the old process goes sooner. It is below one second,
// so a single carry is enough when it is added.
constexpr long kMinimumWaitNs = 600'000'000;

bool isRegularFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

long elapsedMs(const timespec& since) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // From 10.9 s to 12.1 s this is 2000 - 800 = 1200 ms; the negative nanosecond part corrects the
  // whole seconds.
  return (now.tv_sec - since.tv_sec) * 1000 + (now.tv_nsec - since.tv_nsec) / 1'000'000;
}

// The helper, in the second child: async-signal-safe calls only.
[[noreturn]] void waitThenExec(int waitFd, const char* program, char* const* args) {
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    // Worked out again on each pass, so signals or stray bytes cannot stretch the ten seconds.
    long left = kMaximumWaitMs - elapsedMs(start);
    if (left <= 0) break;
    pollfd watch{waitFd, POLLIN, 0};
    int ready = poll(&watch, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    // A timeout or a failed poll ends the wait but not the restart: the program is still executed.
    if (ready <= 0) break;
    char byte;
    ssize_t got = read(waitFd, &byte, 1);
    if (got == 0) break;  // the last write end closed: the old process is gone
    if (got < 0 && errno != EINTR && errno != EAGAIN) break;
  }
  timespec earliest = start;
  earliest.tv_nsec += kMinimumWaitNs;
  // A start at 5.7 s gives 5 s and 1.3 billion ns, which becomes 6.3 s; a larger nanosecond part
  // would be refused.
  if (earliest.tv_nsec >= 1'000'000'000) {
    earliest.tv_nsec -= 1'000'000'000;
    earliest.tv_sec += 1;
  }
  // The absolute deadline lets an interrupted sleep resume without growing. The error is the
  // return value here, not errno.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &earliest, nullptr) == EINTR) {
  }
  execv(program, args);
  _exit(127);
}

}  // namespace

std::optional<std::string> restartPath(const std::string& selfLink) {
  char buffer[PATH_MAX];
  ssize_t length = readlink(selfLink.c_str(), buffer, sizeof buffer);
  // readlink cuts a long path without notice and adds no NUL, so a full buffer counts as cut
  // short.
  if (length <= 0 || length == static_cast<ssize_t>(sizeof buffer)) return std::nullopt;
  std::string path(buffer, static_cast<std::size_t>(length));
  if (std::string_view(path).ends_with(kDeletedMark)) {
    std::string replaced = path.substr(0, path.size() - kDeletedMark.size());
    // After an update the new file sits at the old path and is the one to start. If nothing is
    // there, the full name is kept, as a file may really end in the mark.
    if (isRegularFile(replaced)) path = std::move(replaced);
  }
  if (!isRegularFile(path)) return std::nullopt;
  if (path.find('"') != std::string::npos) return std::nullopt;
  return path;
}

bool restartProgram(const std::vector<std::string>& arguments, const std::string& selfLink) {
  std::optional<std::string> path = restartPath(selfLink);
  if (!path) return false;
  // Built before the fork because the helper must not allocate. The pointers refer to strings that
  // live until this function returns, and the child has its own copy of that memory.
  std::vector<char*> args;
  args.reserve(arguments.size() + 2);
  args.push_back(path->data());
  for (const std::string& arg : arguments) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  DetachedChildSetup setup = prepareDetachedChild();
  if (setup.devNull < 0) return false;
  int waitFds[2];
  // Close-on-exec keeps the write end out of other programs started from here; one that held it
  // would hide this process's exit.
  if (pipe2(waitFds, O_CLOEXEC) < 0) {
    releaseDetachedChild(setup);
    return false;
  }
  int waitRead = waitFds[0];
  if (waitRead <= 2) {  // /dev/null is about to take 0–2 in the helper
    // Picks the lowest free descriptor from 3 up.
    waitRead = fcntl(waitFds[0], F_DUPFD_CLOEXEC, 3);
    close(waitFds[0]);
  }
  if (waitRead < 0) {
    close(waitFds[1]);
    releaseDetachedChild(setup);
    return false;
  }

  pid_t child = fork();
  if (child == 0) {
    // Unlike fork, _Fork runs no atfork handlers, so it can be called in the child of a threaded
    // process.
    pid_t helper = _Fork();
    if (helper < 0) _exit(1);
    if (helper == 0) {
      // Closes every descriptor but the read end, the write end included.
      if (detachInChild(setup, waitRead) != 0) _exit(127);
      waitThenExec(waitRead, args[0], args.data());
    }
    // The middle child leaves at once, so the helper is adopted by another process and this one
    // has no lasting child to reap.
    _exit(0);
  }
  close(waitRead);
  releaseDetachedChild(setup);
  // waitFds[1] stays open until this process exits: that is the signal.
  if (child < 0) {
    close(waitFds[1]);
    return false;
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  // True means the helper was forked; a later failure to detach or execute is not seen here.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace kestrova
