#include "platform/linux/detached_child.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kestrova {
namespace {

// close_range through the system call, so that an older C library still
// gets it; ENOSYS on kernels before 5.9.
int closeRange(unsigned first, unsigned last) {
  if (first > last) return 0;
  return static_cast<int>(syscall(SYS_close_range, first, last, 0));
}

void closeFrom(const DetachedChildSetup& setup, int first, int last) {
  if (first > last) return;
  if (closeRange(static_cast<unsigned>(first), static_cast<unsigned>(last)) == 0) return;
  int end = last < setup.highestFd ? last : setup.highestFd;
  for (int fd = first; fd <= end; ++fd) close(fd);
}

}  // namespace

DetachedChildSetup prepareDetachedChild() {
  DetachedChildSetup setup;
  setup.devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (setup.devNull >= 0 && setup.devNull <= 2) {
    // A program started with a standard descriptor closed gets /dev/null at
    // 0, 1 or 2; dup2 onto itself would keep close-on-exec set.
    int moved = fcntl(setup.devNull, F_DUPFD_CLOEXEC, 3);
    close(setup.devNull);
    setup.devNull = moved;
  }
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur < static_cast<rlim_t>(INT_MAX)) {
    setup.highestFd = static_cast<int>(limit.rlim_cur) - 1;
  } else {
    setup.highestFd = 65535;
  }
  return setup;
}

void releaseDetachedChild(DetachedChildSetup& setup) {
  if (setup.devNull >= 0) close(setup.devNull);
  setup.devNull = -1;
}

int detachInChild(const DetachedChildSetup& setup, int keepFd) {
  if (setsid() < 0) return errno;
  // dup2 clears close-on-exec on the copies, so 0, 1 and 2 survive exec.
  for (int fd = 0; fd <= 2; ++fd) {
    if (dup2(setup.devNull, fd) < 0) return errno;
  }
  if (keepFd > 2) {
    closeFrom(setup, 3, keepFd - 1);
    closeFrom(setup, keepFd + 1, INT_MAX);
  } else {
    closeFrom(setup, 3, INT_MAX);
  }
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  sigemptyset(&defaultAction.sa_mask);
  for (int number = 1; number < NSIG; ++number) {
    sigaction(number, &defaultAction, nullptr);  // SIGKILL, SIGSTOP and unused numbers refuse
  }
  sigset_t none;
  sigemptyset(&none);
  if (sigprocmask(SIG_SETMASK, &none, nullptr) < 0) return errno;
  return 0;
}

}  // namespace kestrova
