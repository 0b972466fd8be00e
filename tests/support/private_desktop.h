#pragma once

#include <sys/types.h>
#include <xcb/xcb.h>

#include <functional>
#include <string>
#include <vector>

namespace kestrova::test {

// Starts a program with `display` as its DISPLAY and stdout/stderr thrown
// away; `readyFd`, when not -1, becomes the child's fd 3. -1 on failure.
pid_t spawnProcess(const std::vector<std::string>& argv, const std::string& display,
                   int readyFd = -1);
// SIGTERM, then SIGKILL after 2 s; waits for the process and sets `pid` to -1.
void terminateProcess(pid_t& pid);
// Polls an outside process (the X server, the window manager) until `done`
// or 10 s; the program's own timers are never waited for this way.
bool waitUntil(const std::function<bool()>& done);

// A connection to the local `display` (":N") that the X server files under
// another process: a short-lived child makes the connect() call, and the
// server takes the client's pid from the credentials of that call. For
// windows that must not count as this process's own, now that owners come
// from the server rather than from `_NET_WM_PID`. Null on failure.
xcb_connection_t* connectAsAnotherProcess(const std::string& display);

// The atom named `name` on `c`; XCB_NONE when it cannot be had.
xcb_atom_t internAtom(xcb_connection_t* c, const char* name);

// A private Xvfb with openbox on the first free display of [first, last],
// with `serverOptions` added to the server's arguments.
// Test processes running side by side claim a display with a lock of their
// own first: the X server's lock file alone lets two servers race for one.
class PrivateDesktop {
 public:
  PrivateDesktop(int first, int last, const std::string& screen = "1440x900x24",
                 const std::vector<std::string>& serverOptions = {});
  ~PrivateDesktop();
  PrivateDesktop(const PrivateDesktop&) = delete;
  PrivateDesktop& operator=(const PrivateDesktop&) = delete;

  // Empty when no display could be started.
  const std::string& display() const { return display_; }
  bool windowManagerReady() const { return wmReady_; }

 private:
  std::string display_;
  bool wmReady_ = false;
  pid_t xvfb_ = -1;
  pid_t openbox_ = -1;
  int claimFd_ = -1;
};

}  // namespace kestrova::test
