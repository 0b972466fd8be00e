/*
 * Wraps another HttpClient, noting each URL on the way in and counting each answer on the way out.
 * Requests and answers may meet on different threads, so one mutex guards both records and a
 * condition variable wakes the waiting test.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "notify/http_client.h"

namespace kestrova::test {

// The real client, watched: counts the answers handed back, so a test knows
// when the sender's chain has had its last word.
class WatchedHttpClient final : public HttpClient {
 public:
  explicit WatchedHttpClient(std::shared_ptr<HttpClient> real) : real_(std::move(real)) {}

  void request(std::string method, std::string url, std::vector<HttpHeader> headers,
               std::string body, Duration timeout, std::shared_ptr<Sequence> reply, Done done,
               HttpOptions options) override {
    {
      std::lock_guard lock(mutex_);
      urls_.push_back(url);
    }
    // Called with the mutex released, so an answer that arrives at once can take it. The callback
    // holds a plain this, so the watcher must outlive its requests.
    real_->request(
        std::move(method), std::move(url), std::move(headers), std::move(body), timeout,
        std::move(reply),
        [this, done = std::move(done)](long status, std::string answer,
                                       std::optional<std::string> error) {
          // The caller's callback runs before the count goes up, so once waitForAnswers returns
          // true, the counted callbacks have finished.
          done(status, std::move(answer), std::move(error));
          std::lock_guard lock(mutex_);
          ++answers_;
          changed_.notify_all();
        },
        std::move(options));
  }

  int answers() {
    std::lock_guard lock(mutex_);
    return answers_;
  }
  // Counts from construction, not from the previous wait; false after 30 seconds without enough
  // answers.
  bool waitForAnswers(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return answers_ >= count; });
  }
  std::vector<std::string> urls() {
    std::lock_guard lock(mutex_);
    return urls_;
  }

 private:
  std::shared_ptr<HttpClient> real_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int answers_ = 0;
  std::vector<std::string> urls_;
};

}  // namespace kestrova::test
