#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "notify/http_client.h"

namespace kestrova::test {

// Records every request; the test answers them in any order with `answer`
// or `fail`, which post `done` to the sequence the caller named, as the real
// client does.
class FakeHttpClient final : public HttpClient {
 public:
  struct Request {
    std::string method;
    std::string url;
    std::vector<HttpHeader> headers;
    std::string body;
    Duration timeout{};
    std::shared_ptr<Sequence> reply;
    Done done;
    HttpOptions options;
  };

  void request(std::string method, std::string url, std::vector<HttpHeader> headers,
               std::string body, Duration timeout, std::shared_ptr<Sequence> reply, Done done,
               HttpOptions options) override {
    requests.push_back({std::move(method), std::move(url), std::move(headers), std::move(body),
                        timeout, std::move(reply), std::move(done), std::move(options)});
  }

  void answer(std::size_t index, long status, std::string body) {
    auto& r = requests.at(index);
    r.reply->post([done = r.done, status, body = std::move(body)] { done(status, body, {}); });
  }
  void fail(std::size_t index, std::string error) {
    auto& r = requests.at(index);
    r.reply->post([done = r.done, error = std::move(error)] { done(0, {}, error); });
  }

  std::vector<Request> requests;
};

}  // namespace kestrova::test
