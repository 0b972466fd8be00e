#include "platform/linux/tool_runner_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <utility>

extern char** environ;

namespace kestrova {
namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// A descriptor above 2: when this program was started with a standard
// descriptor closed, /dev/null or the pipe may land on 0–2, and dup2 onto
// itself would keep close-on-exec set.
int aboveStandard(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

bool executableFile(const std::string& path) {
  if (path.empty() || path.front() != '/') return false;
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

pid_t spawnTool(const std::string& path, const std::vector<std::string>& arguments, int devNull,
                int output) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  // closefrom after the dup2s: 0–2 are set, everything from 3 up goes,
  // whether or not it was opened close-on-exec.
  bool ready =
      posix_spawn_file_actions_adddup2(&actions, devNull, 0) == 0 &&
      posix_spawn_file_actions_adddup2(&actions, output, 1) == 0 &&
      posix_spawn_file_actions_adddup2(&actions, devNull, 2) == 0 &&
      posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0 &&
      posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
      posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
      posix_spawnattr_setpgroup(&attributes, 0) == 0 &&
      posix_spawnattr_setflags(
          &attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP) == 0;
  pid_t pid = -1;
  if (ready && posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ) != 0) {
    pid = -1;
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return ready ? pid : -1;
}

// Whether the child has ended, leaving it unreaped: while it is a zombie its
// pid, and so its process group's id, cannot be given to another process,
// which keeps signalling the group safe.
bool hasEnded(pid_t pid) {
  for (;;) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
      return info.si_pid == pid;
    }
    if (errno != EINTR) return true;  // ECHILD: someone else took it
  }
}

// Through the system call: glibc 2.36's <sys/pidfd.h> declares
// pidfd_open without C linkage for C++. -1 on kernels before 5.3.
int openPidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

std::optional<int> reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  return status;
}

// The child and its output pipe while it runs.
class Watch {
 public:
  Watch(pid_t pid, int pidfd, int output) : pid_(pid), pidfd_(pidfd), output_(output) {}

  bool ended() const { return ended_; }
  bool outputOpen() const { return output_.get() >= 0; }
  bool tooLarge() const { return tooLarge_; }
  std::string takeOutput() { return std::move(text_); }

  // Reads the output until the child has ended and, with `forOutput`, its
  // output is closed too (or has grown too large), or until `until`.
  void waitUntil(SteadyClock::time_point until, bool forOutput) {
    for (;;) {
      if (!ended_) ended_ = hasEnded(pid_);
      if (ended_ && (!forOutput || !outputOpen())) return;
      if (forOutput && tooLarge_) return;
      auto now = SteadyClock::now();
      if (now >= until) return;
      pollfd fds[2];
      nfds_t count = 0;
      if (!ended_ && pidfd_ >= 0) fds[count++] = pollfd{pidfd_, POLLIN, 0};
      if (outputOpen()) fds[count++] = pollfd{output_.get(), POLLIN, 0};
      auto left = std::chrono::ceil<milliseconds>(until - now);
      // Without a pidfd (kernels before 5.3) nothing wakes the poll at the
      // child's end, so look again every 20 ms.
      if (!ended_ && pidfd_ < 0) left = std::min(left, milliseconds(20));
      poll(fds, count, static_cast<int>(left.count()));
      if (outputOpen()) readAvailable();
    }
  }

 private:
  void readAvailable() {
    char buffer[65536];
    for (;;) {
      ssize_t got = read(output_.get(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && errno == EAGAIN) return;
      if (got <= 0) {
        output_.reset();
        return;
      }
      if (tooLarge_) continue;  // drained so a stopping tool is not stuck in a write
      if (text_.size() + static_cast<std::size_t>(got) > kToolOutputLimit) {
        tooLarge_ = true;
        text_.clear();
        text_.shrink_to_fit();
        continue;
      }
      text_.append(buffer, static_cast<std::size_t>(got));
    }
  }

  pid_t pid_;
  int pidfd_;
  Descriptor output_;
  bool ended_ = false;
  bool tooLarge_ = false;
  std::string text_;
};

}  // namespace

ToolResult PosixToolRunner::run(const std::string& path, const std::vector<std::string>& arguments,
                                milliseconds timeout, bool captureOutput) {
  ToolResult result;
  if (!executableFile(path)) return result;
  const auto deadline = SteadyClock::now() + timeout;

  Descriptor devNull(aboveStandard(open("/dev/null", O_RDWR | O_CLOEXEC)));
  if (devNull.get() < 0) return result;
  Descriptor readEnd;
  Descriptor writeEnd;
  if (captureOutput) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return result;
    readEnd.reset(aboveStandard(ends[0]));
    writeEnd.reset(aboveStandard(ends[1]));
    if (readEnd.get() < 0 || writeEnd.get() < 0) return result;
    if (fcntl(readEnd.get(), F_SETFL, O_NONBLOCK) != 0) return result;
  }
  pid_t pid =
      spawnTool(path, arguments, devNull.get(), captureOutput ? writeEnd.get() : devNull.get());
  // Only the child may hold the write end, or end of file never comes.
  writeEnd.reset();
  devNull.reset();
  if (pid < 0) return result;

  Descriptor pidfd(openPidfd(pid));
  Watch watch(pid, pidfd.get(), readEnd.release());
  watch.waitUntil(deadline, true);

  if (watch.ended() && !watch.outputOpen() && !watch.tooLarge()) {
    std::optional<int> status = reap(pid);
    if (status && WIFEXITED(*status)) {
      result.end = ToolResult::End::Exited;
      result.exitStatus = WEXITSTATUS(*status);
      result.output = watch.takeOutput();
    } else {
      result.end = ToolResult::End::Signalled;
    }
    return result;
  }

  result.end = watch.tooLarge() ? ToolResult::End::OutputTooLarge : ToolResult::End::TimedOut;
  kill(-pid, SIGTERM);
  watch.waitUntil(SteadyClock::now() + killGrace_, false);
  // Whatever of its group is left, including children that ignored SIGTERM.
  kill(-pid, SIGKILL);
  reap(pid);
  return result;
}

}  // namespace kestrova
