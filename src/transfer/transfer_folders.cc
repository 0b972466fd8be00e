#include "transfer/transfer_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

namespace kestrova {

namespace {

bool makeFolders(const std::string& path, mode_t mode) {
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string part = path.substr(0, slash);
    if (!part.empty() && ::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<dev_t> deviceOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return info.st_dev;
}

}  // namespace

std::optional<TransferFolders> prepareTransferFolders(const std::string& downloads,
                                                      const std::string& cacheHome) {
  if (downloads.empty() || !makeFolders(downloads, 0755)) return std::nullopt;
  const auto device = deviceOf(downloads);
  if (!cacheHome.empty()) {
    std::string cached = cacheHome + "/Velmorin/incoming";
    if (makeFolders(cached, 0700) && deviceOf(cached) == device) {
      ::chmod(cached.c_str(), 0700);
      return TransferFolders{downloads, cached};
    }
  }
  std::string inside = downloads + "/.kestrova-incoming";
  if (!makeFolders(inside, 0700)) return std::nullopt;
  ::chmod(inside.c_str(), 0700);
  return TransferFolders{downloads, inside};
}

void emptyFolder(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    ::unlinkat(::dirfd(dir), name.c_str(), 0);
  }
  ::closedir(dir);
}

std::optional<std::uint64_t> freeBytes(const std::string& folder) {
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

int moveWithoutReplacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

}  // namespace kestrova
