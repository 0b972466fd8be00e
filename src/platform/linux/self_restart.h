#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kestrova {

// The file to start this program again from: the target of `selfLink`.
// After an upgrade replaced the program, the kernel shows the old file as
// "<path> (deleted)"; then the path without that mark is taken when a file
// is there. None when the link cannot be read, no regular file is at the
// path, or the path holds a double-quote character (kept from the restart
// rule of the other platform; such a path starts nothing). Blocking file
// calls; any thread. `selfLink` is a parameter for tests only.
std::optional<std::string> restartPath(const std::string& selfLink = "/proc/self/exe");

// Starts this program again once this process has gone: a detached helper
// (a new session, standard descriptors on /dev/null, no other descriptor of
// this program, no zombie) waits 0.6 s and until this process has exited,
// at most 10 s, then execs restartPath(selfLink) with `arguments` after the
// program path, never through a shell. Waiting for the exit matters: a copy
// started while this one still holds the single-instance lock would give up
// at once, leaving no program at all.
// This process learns nothing of the helper's end: it holds the write end
// of a pipe for the rest of its life (close-on-exec, so only this process),
// and the helper sees end of file when the process exits. Returns whether
// the helper was started; the caller then quits through its normal path.
// Any thread; everything is prepared before forking.
bool restartProgram(const std::vector<std::string>& arguments,
                    const std::string& selfLink = "/proc/self/exe");

}  // namespace kestrova
