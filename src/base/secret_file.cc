/*
 * Reads files whole and replaces them atomically. A write fills a uniquely named temporary file
 * beside the target, flushes and closes it, then renames it over the target, so a reader opening
 * the path finds the old content or the new, not a mixture. Failed writes unlink the temporary;
 * one left behind by a crash is known by its name and deleted by removeStaleTemporaryFiles.
 */
#include "base/secret_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace kestrova {
namespace {

std::string errnoText() { return std::strerror(errno); }

constexpr std::string_view temporaryMark = ".tmp-";
constexpr std::size_t temporaryUnique = 6;  // the XXXXXX of mkstemp

bool isTemporaryName(std::string_view name) {
  // Something must stand before the mark: ".tmp-a1B2c3" alone is 11 characters and is refused,
  // "a.tmp-a1B2c3" passes.
  if (name.size() <= temporaryMark.size() + temporaryUnique) return false;
  std::size_t mark = name.size() - temporaryUnique - temporaryMark.size();
  if (name.substr(mark, temporaryMark.size()) != temporaryMark) return false;
  for (char c : name.substr(name.size() - temporaryUnique)) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

// "/etc/x" gives "/etc", "/x" gives "/", and a bare "x" gives the current folder.
std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

ReadResult readWholeFile(const std::string& path) {
  ReadResult result;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Missing is kept apart from Failed so that a caller can tell a file that does not exist from
    // one it could not read.
    result.status = errno == ENOENT ? ReadResult::Status::Missing : ReadResult::Status::Failed;
    result.error = errnoText();
    return result;
  }
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.status = ReadResult::Status::Failed;
      result.error = errnoText();
      // Drops what was read before the error, so a partial file is not taken for the whole.
      result.content.clear();
      ::close(fd);
      return result;
    }
    if (n == 0) break;
    result.content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  result.status = ReadResult::Status::Read;
  return result;
}

std::optional<std::string> writeSecretFile(const std::string& path, std::string_view content) {
  return writeFileAtomically(path, content, S_IRUSR | S_IWUSR);
}

std::optional<std::string> writeFileAtomically(const std::string& path, std::string_view content,
                                               unsigned mode) {
  // Kept in the target's folder because rename cannot cross file systems.
  std::string temp = path + std::string(temporaryMark) + std::string(temporaryUnique, 'X');
  // mkostemp writes the chosen name over the X's, so it needs a writable, NUL-terminated buffer;
  // unlink and rename use the result.
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  // mkstemp creates the file 0600; fchmod sets the mode explicitly so a
  // different umask or library can never leave a secret readable.
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return errnoText();
  // The message comes in as an argument, built before close and unlink can change errno.
  auto fail = [&](std::string error) {
    ::close(fd);
    ::unlink(name.data());
    return std::optional<std::string>(std::move(error));
  };
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return fail(errnoText());
  std::size_t done = 0;
  // write may take fewer bytes than asked, so each round goes on from what is done.
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errnoText());
    done += static_cast<std::size_t>(n);
  }
  // Must come before the rename, or a power loss could leave the new name on a file whose content
  // never reached the disk.
  if (::fsync(fd) != 0) return fail(errnoText());
  // Does not go through fail, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    std::string error = errnoText();
    ::unlink(name.data());
    return error;
  }
  if (::rename(name.data(), path.c_str()) != 0) {
    std::string error = errnoText();
    ::unlink(name.data());
    return error;
  }
  // The rename itself is durable only once the folder is flushed.
  int dir = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new file is already in place, so trouble flushing the folder is not reported as a failed
  // write.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return std::nullopt;
}

// The name cannot tell an abandoned file from one still being written, so call this only while no
// write into the folder is under way.
std::size_t removeStaleTemporaryFiles(const std::string& folder) {
  std::size_t removed = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    std::error_code ignored;
    if (!it->is_regular_file(ignored) || !isTemporaryName(it->path().filename().string())) {
      continue;
    }
    if (std::filesystem::remove(it->path(), ignored)) ++removed;
  }
  return removed;
}

}  // namespace kestrova
