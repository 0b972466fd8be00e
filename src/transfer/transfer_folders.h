#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestrova {

// Where files from viewers go: Downloads, and a folder for the partial
// files on the same file system, so that a finished file is renamed into
// place rather than copied (and never sits in /tmp, which is often memory).
struct TransferFolders {
  std::string downloads;
  std::string partial;
};

// Creates Downloads (0755) when missing, and the partial folder (0700):
// `cacheHome`/Velmorin/incoming when it is on the device of Downloads,
// else ".kestrova-incoming" inside Downloads. None when Downloads cannot be
// made.
std::optional<TransferFolders> prepareTransferFolders(const std::string& downloads,
                                                      const std::string& cacheHome);

// Deletes the files in `folder`: a previous run's partial files cannot be
// resumed.
void emptyFolder(const std::string& folder);

// Bytes a program may still write on the file system of `folder`; none
// when it cannot be asked.
std::optional<std::uint64_t> freeBytes(const std::string& folder);

// Renames `from` to `to` unless `to` exists (then EEXIST). A Linux rename
// would replace it; renameat2 with RENAME_NOREPLACE, or a hard link and an
// unlink where the file system lacks it, does not. Returns 0 or an errno.
int moveWithoutReplacing(const std::string& from, const std::string& to);

}  // namespace kestrova
