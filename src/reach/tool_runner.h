#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace kestrova {

// How a run of an outside tool ended.
struct ToolResult {
  enum class End {
    NotStarted,      // not an absolute path to an executable file, or the launch failed
    Exited,          // ended by itself within the time-out; `exitStatus` holds its status
    Signalled,       // a signal it did not get from us ended it within the time-out (or
                     // another waiter of this process took its status)
    TimedOut,        // still running (or its output still open) at the deadline; killed
    OutputTooLarge,  // wrote more than kToolOutputLimit bytes; killed
  };
  End end = End::NotStarted;
  int exitStatus = -1;  // only for Exited
  std::string output;   // standard output when captured and complete; empty otherwise

  bool endedByItself() const { return end == End::Exited || end == End::Signalled; }
  bool succeeded() const { return end == End::Exited && exitStatus == 0; }
};

// More standard output than this counts as a failure.
inline constexpr std::size_t kToolOutputLimit = 4 * 1024 * 1024;

// Runs a fixed program with an argument vector, never through a shell, and
// waits for it. Standard input and standard error are /dev/null; standard
// output is /dev/null too unless `captureOutput`, when it is read while the
// tool runs (so a tool with much to say never blocks on a full pipe) and
// returned once the tool has ended and closed it. At the deadline the tool is
// asked to stop and, if it does not within a second, killed; it is always
// waited for, so it never stays a zombie.
//
// Blocking: call it off the main sequence. Implementations may be used from
// several threads at once.
class ToolRunner {
 public:
  virtual ~ToolRunner() = default;
  // `path` is absolute; `arguments` follow the program name.
  virtual ToolResult run(const std::string& path, const std::vector<std::string>& arguments,
                         std::chrono::milliseconds timeout, bool captureOutput) = 0;
};

}  // namespace kestrova
