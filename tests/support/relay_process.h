#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/secret_file.h"

extern char** environ;

namespace kestrova::test {

// kestrova-relay on 127.0.0.1, --plain unless `tls` says otherwise, at a
// port of its choosing (which it logs) unless one is given; the computer
// "home" is allowed, its state is in `folder`; stopped with SIGTERM.
// RELAY_BIN is the relay program, set by the build.
class RelayProcess {
 public:
  // The key the tests' computers register with.
  static constexpr const char* kKey = "computer-key-0123456789";

  explicit RelayProcess(const std::string& folder, std::vector<std::string> tls = {"--plain"},
                        unsigned short wanted = 0)
      : log_(folder + "/log") {
    std::ofstream(folder + "/allow") << "# test computers\nhome\n";
    std::vector<std::string> args = {RELAY_BIN, "--listen", "127.0.0.1:" + std::to_string(wanted),
                                     "--state", folder, "--allow", folder + "/allow"};
    args.insert(args.end(), tls.begin(), tls.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The test's own sockets are not close-on-exec: a relay holding a copy
    // would keep a connection the test closed open for its peer.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    EXPECT_EQ(posix_spawn(&pid_, RELAY_BIN, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The program logs its port once it listens.
    std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+)");
    for (int i = 0; i < 200 && port == 0; ++i) {
      std::smatch m;
      std::string text = log();
      if (std::regex_search(text, m, listening)) port = static_cast<unsigned short>(std::stoi(m[1]));
      else std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(port, 0) << log();
  }
  ~RelayProcess() { stop(); }

  // SIGTERM, and the exit status (or -1 when it did not end within 5 s).
  int stop() {
    if (pid_ <= 0) return status_;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return status_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
    return status_ = -1;
  }
  std::string log() const { return readWholeFile(log_).content; }
  // Waits for `text` to be logged `count` times in all.
  bool waitForLog(const std::string& text, int count = 1) const {
    for (int i = 0; i < 200; ++i) {
      std::string all = log();
      int seen = 0;
      for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++seen;
      if (seen >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  pid_t pid() const { return pid_; }

  unsigned short port = 0;

 private:
  std::string log_;
  pid_t pid_ = 0;
  int status_ = -1;
};

}  // namespace kestrova::test
