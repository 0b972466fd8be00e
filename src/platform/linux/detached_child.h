#pragma once

#include <climits>

namespace kestrova {

// What a child of a double fork needs to cut itself off from this program,
// gathered before forking: between fork and exec only async-signal-safe
// calls may run, because another thread may have held a lock (malloc's, the
// log's) at the moment of the fork.
struct DetachedChildSetup {
  int devNull = -1;         // /dev/null, read-write, close-on-exec; owned by the caller
  int highestFd = INT_MAX;  // the descriptor limit, for kernels without close_range
};

// Opens /dev/null and reads the descriptor limit. Returns a setup with
// devNull -1 when /dev/null cannot be opened; the caller then starts nothing.
// Any thread.
DetachedChildSetup prepareDetachedChild();

// Closes the setup's /dev/null. Any thread.
void releaseDetachedChild(DetachedChildSetup& setup);

// In a forked child only: starts a new session (the child must not lead a
// process group, so call it in the second child of a double fork), puts
// standard input, output and error on /dev/null, closes every other
// descriptor except `keepFd` (-1 for none) so that no listener or pipe of
// this program reaches the new program, and restores the default action and
// an empty mask for every signal (an ignored SIGPIPE would survive exec).
// Async-signal-safe. Returns 0, or the errno of the step that failed.
int detachInChild(const DetachedChildSetup& setup, int keepFd);

}  // namespace kestrova
