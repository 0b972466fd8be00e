// Writes how it was started into the file named by KESTROVA_RECORD, one
// "key value" line each: its argv, working folder, open descriptors, session
// and process group, parent, ignored and blocked signals, its start on the
// monotonic clock, and, when KESTROVA_RECORD_LOCK names a file, whether an
// exclusive lock on it was free. Written whole, then renamed into place, so
// that a reader never sees half a record.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string statusLine(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return line.substr(key.size() + 2);
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const char* target = getenv("KESTROVA_RECORD");
  if (target == nullptr) return 2;

  std::ostringstream out;
  out << "started " << (static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec) << "\n";
  const char* lockPath = getenv("KESTROVA_RECORD_LOCK");
  if (lockPath != nullptr) {
    int lock = open(lockPath, O_RDWR | O_CLOEXEC);
    out << "lockfree " << (lock >= 0 && flock(lock, LOCK_EX | LOCK_NB) == 0 ? 1 : 0) << "\n";
    if (lock >= 0) close(lock);  // its own, not one it was given
  }
  for (int i = 0; i < argc; ++i) out << "arg " << argv[i] << "\n";
  char cwd[PATH_MAX];
  out << "cwd " << (getcwd(cwd, sizeof cwd) != nullptr ? cwd : "?") << "\n";
  out << "pid " << getpid() << "\nppid " << getppid() << "\nsid " << getsid(0) << "\npgid "
      << getpgrp() << "\n";
  out << "sigign " << statusLine("SigIgn") << "\nsigblk " << statusLine("SigBlk") << "\n";
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.' || atoi(entry->d_name) == dirfd(dir)) continue;
      char link[PATH_MAX] = {};
      std::string path = std::string("/proc/self/fd/") + entry->d_name;
      ssize_t length = readlink(path.c_str(), link, sizeof link - 1);
      out << "fd " << entry->d_name << " " << (length > 0 ? link : "?") << "\n";
    }
    closedir(dir);
  }

  std::string temporary = std::string(target) + ".part";
  {
    std::ofstream file(temporary);
    file << out.str();
    if (!file.flush()) return 3;
  }
  return std::rename(temporary.c_str(), target) == 0 ? 0 : 4;
}
