#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <boost/json.hpp>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/secret_file.h"

extern char** environ;

namespace kestrova::test {

// tests/support/push_service.js under the node of PATH, on 127.0.0.1 at a
// port of its choosing, with its output in `folder`; stopped with SIGKILL
// (it may hold connections it never answers). PUSH_SERVICE_JS is the script,
// set by the build.
class PushService {
 public:
  PushService(const std::string& folder, const std::string& certFile, const std::string& keyFile,
              const std::string& origin)
      : out_(folder + "/push-service.out") {
    std::vector<std::string> args = {"node", PUSH_SERVICE_JS, certFile, keyFile, origin};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    EXPECT_EQ(posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; i < 200 && port == 0; ++i) {
      auto lines = records();
      if (!lines.empty())
        port = static_cast<unsigned short>(lines[0].at("port").as_int64());
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_NE(port, 0) << readWholeFile(out_).content;
  }
  ~PushService() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  PushService(const PushService&) = delete;
  PushService& operator=(const PushService&) = delete;

  // The requests recorded so far, oldest first.
  std::vector<boost::json::object> requests() const {
    auto lines = records();
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
  }
  // Waits up to 10 s for `count` requests in all.
  std::vector<boost::json::object> waitForRequests(std::size_t count) const {
    for (int i = 0; i < 400; ++i) {
      auto got = requests();
      if (got.size() >= count) return got;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ADD_FAILURE() << "the push service saw fewer than " << count << " requests";
    return requests();
  }

  unsigned short port = 0;

 private:
  // Every whole line written so far, as JSON objects.
  std::vector<boost::json::object> records() const {
    std::istringstream text(readWholeFile(out_).content);
    std::vector<boost::json::object> out;
    std::string line;
    while (std::getline(text, line) && !text.eof()) {
      boost::system::error_code ec;
      auto value = boost::json::parse(line, ec);
      if (!ec && value.is_object()) out.push_back(value.as_object());
    }
    return out;
  }

  std::string out_;
  pid_t pid_ = 0;
};

}  // namespace kestrova::test
