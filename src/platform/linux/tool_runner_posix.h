#pragma once

#include <chrono>

#include "reach/tool_runner.h"

namespace kestrova {

// ToolRunner over posix_spawn. The tool gets /dev/null on standard input and
// error, /dev/null or a pipe on standard output, no other descriptor of this
// program, default signal actions and an empty signal mask (this program
// ignores SIGPIPE, which would otherwise reach the tool), this process's
// environment, and a process group of its own: stopping it signals the whole
// group, so a script's children die with it instead of holding the output
// pipe open. Stopping is SIGTERM, then SIGKILL after `killGrace` (or at once
// once the tool itself has gone).
//
// The tool is reaped by this call only, never by a SIGCHLD handler; a
// program that reaps every child elsewhere (waitpid(-1)) would take its
// status away. Any thread, several at once.
class PosixToolRunner final : public ToolRunner {
 public:
  explicit PosixToolRunner(std::chrono::milliseconds killGrace = std::chrono::seconds(1))
      : killGrace_(killGrace) {}

  ToolResult run(const std::string& path, const std::vector<std::string>& arguments,
                 std::chrono::milliseconds timeout, bool captureOutput) override;

 private:
  std::chrono::milliseconds killGrace_;
};

}  // namespace kestrova
