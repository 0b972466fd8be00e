#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "base/sleep_inhibitor.h"

namespace kestrova::test {

// Keeps every request with its `done`, for the test to answer when it likes
// (at once, late, or with a refusal), and tells which granted holds are
// released.
class RecordingSleepInhibitor final : public SleepInhibitor {
 public:
  struct Asked {
    Request request;
    std::function<void(Reply)> done;
    // Set once the hold granted for this request is destroyed.
    std::shared_ptr<bool> released = std::make_shared<bool>(false);
  };

  void request(const Request& request, std::function<void(Reply)> done) override {
    asked.push_back({request, std::move(done)});
  }

  // Answers request `i` with a hold.
  void grant(std::size_t i) {
    asked.at(i).done({std::make_unique<FakeHold>(asked.at(i).released), ""});
  }
  // Answers request `i` with a refusal.
  void refuse(std::size_t i, std::string problem) {
    asked.at(i).done({nullptr, std::move(problem)});
  }
  bool released(std::size_t i) const { return *asked.at(i).released; }

  std::vector<Asked> asked;

 private:
  class FakeHold final : public Hold {
   public:
    explicit FakeHold(std::shared_ptr<bool> released) : released_(std::move(released)) {}
    ~FakeHold() override { *released_ = true; }

   private:
    std::shared_ptr<bool> released_;
  };
};

}  // namespace kestrova::test
