/*
 * Runs a virtual X server and a window manager for a test, on top of process helpers that can also
 * be used alone. The constructor walks the display numbers, claiming each with a lock file, and
 * moves on when the number is taken or the server does not come up. Only with a working display
 * does it start openbox and wait for it. The destructor stops openbox before the server it depends
 * on, and releases the claim last, so that the number stays reserved until the server is gone.
 */
#include "tests/support/private_desktop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace kestrova::test {

using namespace std::chrono_literals;

// Returns the pid, or -1 on failure. An empty display leaves the child with no DISPLAY at all. A
// readyFd other than -1 becomes descriptor 3 in the child, and the caller must still close its own
// copy.
pid_t spawnProcess(const std::vector<std::string>& argv, const std::string& display, int readyFd) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) envStrings.emplace_back(*e);
  }
  if (!display.empty()) envStrings.push_back("DISPLAY=" + display);
  // Pointers are taken only once envStrings is full, because growing it could move the strings and
  // leave them dangling.
  std::vector<char*> env;
  for (std::string& s : envStrings) env.push_back(s.data());
  env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // dup2 onto the same number would keep close-on-exec; move it out of the way first.
  int high = readyFd == -1 ? -1 : fcntl(readyFd, F_DUPFD_CLOEXEC, 10);
  // dup2 clears close-on-exec on the new descriptor, so 3 survives the exec while `high` closes by
  // itself.
  if (high != -1) posix_spawn_file_actions_adddup2(&actions, high, 3);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (high != -1) close(high);
  return pid;
}

// Stops and reaps the child, then sets pid to -1 so that a second call does nothing. SIGTERM gets
// about 2 s (200 waits of 10 ms) before SIGKILL follows.
void terminateProcess(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(10ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

bool waitUntil(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // A last look, for a condition that came true during the final sleep.
  return done();
}

// The kernel records a peer's pid at connect(), so a short-lived child connects the shared socket
// and the server sees the child's pid instead of the caller's. Returns null on failure; otherwise
// the caller owns the connection.
xcb_connection_t* connectAsAnotherProcess(const std::string& display) {
  if (display.size() < 2 || display[0] != ':') return nullptr;
  // Drops the screen part: ":5.0" and ":5" both give X5.
  std::string path = "/tmp/.X11-unix/X" + display.substr(1, display.find('.') - 1);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return nullptr;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  // The child leaves through _exit, which skips the exit handlers and stdio buffers copied from
  // the parent.
  pid_t child = fork();
  if (child == 0)
    _exit(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : 1);
  int status = 1;
  // Waiting also ensures that the socket is connected before xcb writes to it.
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    close(fd);
    return nullptr;
  }
  xcb_connection_t* c = xcb_connect_to_fd(fd, nullptr);  // takes the descriptor
  // xcb reports failure through an error object, not null, and that object must be released too.
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return nullptr;
  }
  return c;
}

xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
  // The 0 asks the server to create a missing atom, so this works before openbox has used the
  // name; XCB_NONE means the request failed.
  auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
  xcb_atom_t a = r ? r->atom : XCB_NONE;
  std::free(r);
  return a;
}

PrivateDesktop::PrivateDesktop(int first, int last, const std::string& screen,
                               const std::vector<std::string>& serverOptions) {
  for (int n = first; n <= last && display_.empty(); ++n) {
    const std::string number = std::to_string(n);
    std::string name = ":";
    name += number;
    std::string claim = "/tmp/.kestrova-test-display-" + std::to_string(n) + ".lock";
    int claimFd = open(claim.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (claimFd < 0) continue;
    // The lock lasts as long as the descriptor, so a crashed test frees its number even though the
    // file remains.
    if (flock(claimFd, LOCK_EX | LOCK_NB) != 0) {
      close(claimFd);
      continue;
    }
    struct stat st;
    // Catches servers started without a claim file, by their own lock file or socket.
    if (stat(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), &st) == 0 ||
        stat(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), &st) == 0) {
      close(claimFd);
      continue;
    }
    // Xvfb writes the display number to fd 3 once it accepts clients, and
    // exits (end of file) when the display is taken.
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    std::vector<std::string> argv{"/usr/bin/Xvfb", name,  "-screen",  "0",          screen,
                                  "-nolisten",     "tcp", "-noreset", "-displayfd", "3"};
    argv.insert(argv.end(), serverOptions.begin(), serverOptions.end());
    pid_t x = spawnProcess(argv, "", ready[1]);
    close(ready[1]);
    // Read up to the newline: the server writes the number and the newline
    // separately and dies if the pipe is closed in between.
    std::string written;
    while (x > 0 && written.find('\n') == std::string::npos) {
      pollfd p{ready[0], POLLIN, 0};
      char buf[16];
      // A timeout counts as end of file, and both end the wait for this display.
      ssize_t got = poll(&p, 1, 10000) == 1 ? read(ready[0], buf, sizeof buf) : 0;
      if (got <= 0) break;
      written.append(buf, std::size_t(got));
    }
    close(ready[0]);
    if (written.find('\n') == std::string::npos) {
      terminateProcess(x);
      close(claimFd);
      continue;
    }
    // Kept open on purpose: closing it would give up the claim.
    claimFd_ = claimFd;
    xvfb_ = x;
    display_ = name;
  }
  if (display_.empty()) return;
  openbox_ = spawnProcess({"/usr/bin/openbox", "--sm-disable"}, display_);
  // openbox is up once it names itself on the root window.
  xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
  xcb_atom_t check = internAtom(c, "_NET_SUPPORTING_WM_CHECK");
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  wmReady_ = waitUntil([&] {
    auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, root, check, XCB_ATOM_WINDOW, 0, 1),
                                     nullptr);
    // A window id is 32 bits, so 4 bytes; an unset property has length 0.
    bool ok = r && xcb_get_property_value_length(r) == 4;
    std::free(r);
    return ok;
  });
  xcb_disconnect(c);
}

PrivateDesktop::~PrivateDesktop() {
  terminateProcess(openbox_);
  terminateProcess(xvfb_);
  if (claimFd_ != -1) close(claimFd_);
}

}  // namespace kestrova::test
