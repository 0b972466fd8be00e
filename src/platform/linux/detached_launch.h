#pragma once

#include <sys/types.h>

#include <string>
#include <variant>
#include <vector>

namespace kestrova {

// Why a program did not start, for a log line; `error` is the errno of the
// failed step (fork, chdir, exec…), `step` names it.
struct LaunchProblem {
  std::string step;
  int error = 0;
};

// Starts `argv` (an absolute program path first, as resolveProgram gives
// it; the vector is passed to execv as it is, never to a shell) as a program
// of its own: working folder `workingFolder` (the entry's Path, else the home
// folder, chosen by the caller), a new session it leads, standard input,
// output and error on /dev/null, no other descriptor of this program, default
// signal actions (this program ignores SIGPIPE, which exec would pass on),
// this process's environment. A double fork leaves no zombie: the launched process is
// reparented at once, and the intermediate child is reaped before returning.
// Returns the launched process's pid once the exec has succeeded, or why it
// failed (a missing program, a folder that cannot be entered).
// Safe from any thread of a threaded program: everything is prepared before
// forking. Blocks until the exec is done or failed (milliseconds).
std::variant<pid_t, LaunchProblem> launchDetached(const std::vector<std::string>& argv,
                                                  const std::string& workingFolder);

}  // namespace kestrova
