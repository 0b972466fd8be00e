/*
 * Starts a Node script and talks to it through two pipes. The constructor passes the setup as
 * arguments, spawns the child and waits for its first output line, a JSON object with the port.
 * Later lines are recorded requests, which nextRequest takes one at a time in the order written.
 * Both go through nextLine and its unlocked buffer, so one thread at a time may read.
 */
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

// Declared outside the namespace so that it names the C library's variable, which hands the child
// this process's environment.
extern char** environ;

namespace kestrova::test {

// tests/support/apns_service.js as a child process on 127.0.0.1: an HTTP/2
// stand-in for one APNs host. APNS_SERVICE is the script's path, set by the
// build. It ends when this object goes (its stdin closes, then SIGTERM).
class ApnsService {
 public:
  struct Setup {
    std::string certFile;    // the host's leaf, PEM
    std::string keyFile;     // its private key, PEM
    std::string verifyFile;  // the provider's public key, PEM
    std::string keyId;
    std::string teamId;
    std::string topic;
    int status = 200;
    std::string body;
  };

  explicit ApnsService(const Setup& s) {
    std::vector<std::string> args = {
        "node",    APNS_SERVICE, "--cert",       s.certFile,
        "--key",   s.keyFile,    "--verify-key", s.verifyFile,
        "--kid",   s.keyId,      "--team",       s.teamId,
        "--topic", s.topic,      "--status",     std::to_string(s.status),
        "--body",  s.body};
    std::vector<char*> argv;
    // These pointers lead into the strings of `args`, which must stay unchanged until the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int in[2], out[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 lose the close-on-exec flag, so only descriptors 0 and 1 of the
    // pipes survive into the child.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The test's own sockets stay the test's.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    EXPECT_EQ(posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    // With this end still open here, a child that died would never show as end of file on stdout_.
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    auto ready = nextLine(std::chrono::seconds(20));
    if (ready) {
      boost::system::error_code ec;
      auto v = boost::json::parse(*ready, ec);
      if (!ec && v.is_object() && v.as_object().contains("port"))
        port = static_cast<unsigned short>(v.at("port").to_number<int>());
    }
    EXPECT_NE(port, 0) << "the APNs stand-in did not start";
  }

  ~ApnsService() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      // Reaps the child, and blocks until it has exited.
      waitpid(pid_, nullptr, 0);
    }
    if (stdout_ >= 0) close(stdout_);
  }
  ApnsService(const ApnsService&) = delete;
  ApnsService& operator=(const ApnsService&) = delete;

  // The next request the stand-in recorded, or none within `timeout`.
  std::optional<boost::json::value> nextRequest(std::chrono::milliseconds timeout) {
    auto line = nextLine(timeout);
    if (!line) return std::nullopt;
    boost::system::error_code ec;
    auto v = boost::json::parse(*line, ec);
    // A line that is not JSON is used up and looks the same to the caller as a timeout.
    if (ec) return std::nullopt;
    return v;
  }

  unsigned short port = 0;

 private:
  std::optional<std::string> nextLine(std::chrono::milliseconds timeout) {
    // One deadline for all rounds, so output arriving in pieces does not extend the wait.
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      // A read may bring half a line or several; what follows the first newline stays in buffer_
      // for the next call.
      const ssize_t n = read(stdout_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // 0 means no child; the destructor must not pass it to kill, which would signal the whole
  // process group.
  pid_t pid_ = 0;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string buffer_;
};

}  // namespace kestrova::test
