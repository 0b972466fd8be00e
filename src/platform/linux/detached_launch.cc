#include "platform/linux/detached_launch.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

#include "platform/linux/detached_child.h"

namespace kestrova {
namespace {

// One record over the report pipe, small enough to be written atomically:
// the launched pid from the intermediate child, or a failed step and its
// errno from either child.
struct Report {
  int32_t step;
  int32_t value;
};

enum Step : int32_t { kLaunched = 0, kFork, kDetach, kChdir, kExec };

const char* stepName(int32_t step) {
  switch (step) {
    case kFork:
      return "fork";
    case kDetach:
      return "detach";
    case kChdir:
      return "chdir";
    case kExec:
      return "exec";
    default:
      return "report";
  }
}

void report(int fd, int32_t step, int32_t value) {
  Report record{step, value};
  // Nothing to do on failure: the parent then sees no pid and reports it.
  while (write(fd, &record, sizeof record) < 0 && errno == EINTR) {
  }
}

// A descriptor above 2, so that putting /dev/null on 0–2 cannot replace it.
int aboveStandard(int fd) {
  if (fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

}  // namespace

std::variant<pid_t, LaunchProblem> launchDetached(const std::vector<std::string>& argv,
                                                  const std::string& workingFolder) {
  if (argv.empty() || argv.front().empty() || argv.front().front() != '/') {
    return LaunchProblem{"argv", EINVAL};
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const char* program = argv.front().c_str();
  const char* folder = workingFolder.c_str();

  DetachedChildSetup setup = prepareDetachedChild();
  if (setup.devNull < 0) return LaunchProblem{"open /dev/null", errno};
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) < 0) {
    int error = errno;
    releaseDetachedChild(setup);
    return LaunchProblem{"pipe", error};
  }
  int readEnd = aboveStandard(pipeFds[0]);
  int writeEnd = aboveStandard(pipeFds[1]);
  if (readEnd < 0 || writeEnd < 0) {
    int error = errno;
    if (readEnd >= 0) close(readEnd);
    if (writeEnd >= 0) close(writeEnd);
    releaseDetachedChild(setup);
    return LaunchProblem{"pipe", error};
  }

  pid_t child = fork();
  if (child == 0) {
    // Intermediate child: only async-signal-safe calls from here to exec.
    close(readEnd);
    pid_t launched = _Fork();
    if (launched < 0) {
      report(writeEnd, kFork, errno);
      _exit(1);
    }
    if (launched == 0) {
      int error = detachInChild(setup, writeEnd);
      if (error != 0) {
        report(writeEnd, kDetach, error);
        _exit(127);
      }
      if (chdir(folder) < 0) {
        report(writeEnd, kChdir, errno);
        _exit(127);
      }
      execv(program, args.data());  // the report pipe closes on success
      report(writeEnd, kExec, errno);
      _exit(127);
    }
    report(writeEnd, kLaunched, launched);
    _exit(0);
  }
  int forkError = errno;
  close(writeEnd);
  releaseDetachedChild(setup);
  if (child < 0) {
    close(readEnd);
    return LaunchProblem{"fork", forkError};
  }

  // End of file comes once the intermediate child has exited and the
  // launched one has exec'd or died.
  pid_t launched = -1;
  LaunchProblem problem{"report", EPROTO};
  bool failed = false;
  Report record{};
  for (;;) {
    ssize_t got = read(readEnd, &record, sizeof record);
    if (got < 0 && errno == EINTR) continue;
    if (got != static_cast<ssize_t>(sizeof record)) break;
    if (record.step == kLaunched) {
      launched = record.value;
    } else if (!failed) {
      failed = true;
      problem = LaunchProblem{stepName(record.step), record.value};
    }
  }
  close(readEnd);
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (failed || launched <= 0) return problem;
  return launched;
}

}  // namespace kestrova
