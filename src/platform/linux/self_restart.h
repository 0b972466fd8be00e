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
// program path, never through a shell, in this process's working folder and
// environment. Waiting for the exit matters: a copy started while this one
// still holds the single-instance lock would give up at once, leaving no
// program at all. The exit reaches the helper through a pipe: this process
// keeps the write end (close-on-exec, so no program it starts holds it)
// until it exits, and the helper then reads end of file.
// Returns whether the helper was started; the caller then quits through its
// normal path. Any thread; everything is prepared before forking.
bool restartProgram(const std::vector<std::string>& arguments,
                    const std::string& selfLink = "/proc/self/exe");

}  // namespace kestrova
