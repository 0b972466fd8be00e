/*
 * Adds an id to one relay file and removes an id from another. Both functions read the whole file,
 * return early when the read fails or there is nothing to change, note the owner, replace the file
 * and then hand it back to that owner.
 */
#include "relay/state_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include "base/secret_file.h"
#include "relay/registry.h"

namespace kestrova::relay {
namespace {

struct Owner {
  bool known = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

Owner ownerOf(const std::string& path) {
  struct stat info {};
  // A failed stat leaves `known` false, and keepOwner then does nothing.
  if (::stat(path.c_str(), &info) != 0) return {};
  return Owner{true, info.st_uid, info.st_gid};
}

void keepOwner(const std::string& path, const Owner& owner) {
  if (owner.known && ::chown(path.c_str(), owner.uid, owner.gid) != 0) {
    // Not root: the file is ours already.
  }
}

}  // namespace

std::optional<std::string> allowId(const std::string& allowPath, const std::string& id) {
  ReadResult file = readWholeFile(allowPath);
  if (file.status == ReadResult::Status::Failed) return allowPath + ": " + file.error;
  if (parseAllowList(file.content).count(id)) return std::nullopt;
  std::string text = file.content;
  // Without this, a last line "a" with no newline and a new id "b" would merge into "ab".
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += id + "\n";
  // Read before the write: afterwards the path names the replacement, not the file whose owner is
  // to be kept.
  Owner owner = ownerOf(allowPath);
  if (auto error = writeFileAtomically(allowPath, text, 0644)) return allowPath + ": " + *error;
  keepOwner(allowPath, owner);
  return std::nullopt;
}

std::optional<std::string> unpinId(const std::string& pinsPath, const std::string& id) {
  PinsRead read = readPins(pinsPath);
  if (read.error) return read.error;
  if (read.pins.erase(id) == 0) return id + " is not pinned";
  Owner owner = ownerOf(pinsPath);
  if (auto error = writePins(pinsPath, read.pins)) return pinsPath + ": " + *error;
  keepOwner(pinsPath, owner);
  return std::nullopt;
}

}  // namespace kestrova::relay
