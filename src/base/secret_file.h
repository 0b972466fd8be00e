#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

struct ReadResult {
  enum class Status { Read, Missing, Failed };
  Status status = Status::Missing;
  std::string content;
  std::string error;  // errno text when Failed
};

// Reads a whole file. A file that does not exist is Missing, not Failed.
ReadResult readWholeFile(const std::string& path);

// Replaces `path` with a complete new file: the content goes to a temporary
// file in the same folder, made mode 0600 before anything is written,
// flushed to disk and renamed over `path`, so readers see the old file or the
// new one, never a part. Returns the error text on failure; the old file is
// then untouched.
std::optional<std::string> writeSecretFile(const std::string& path, std::string_view content);

// The same replacement for a file others may read: the temporary file gets
// `mode` (for example 0644) before it is renamed over `path`.
std::optional<std::string> writeFileAtomically(const std::string& path, std::string_view content,
                                               unsigned mode);

// Removes the temporary files of `writeSecretFile` left in `folder` by a
// write that was cut short (the process ended between making the file and
// renaming it). Only for start-up, before anything writes there. Returns
// how many were removed.
std::size_t removeStaleTemporaryFiles(const std::string& folder);

}  // namespace kestrova
