#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "reach/tool_runner.h"

namespace kestrova::test {

// A ToolRunner that runs nothing: it records each call and answers with
// `result`, after calling `action` (when set) with the call, which lets a
// test write the files a tool would. Any thread.
class RecordingToolRunner final : public ToolRunner {
 public:
  struct Call {
    std::string path;
    std::vector<std::string> arguments;
    std::chrono::milliseconds timeout{0};
    bool captureOutput = false;
  };

  ToolResult result;
  std::function<void(const Call&)> action;

  ToolResult run(const std::string& path, const std::vector<std::string>& arguments,
                 std::chrono::milliseconds timeout, bool captureOutput) override {
    Call call{path, arguments, timeout, captureOutput};
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(call);
    }
    if (action) action(call);
    return result;
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // A result of a tool that exited with `status` and wrote `output`.
  static ToolResult exited(int status, std::string output = {}) {
    ToolResult r;
    r.end = ToolResult::End::Exited;
    r.exitStatus = status;
    r.output = std::move(output);
    return r;
  }
  static ToolResult ended(ToolResult::End end) {
    ToolResult r;
    r.end = end;
    return r;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

}  // namespace kestrova::test
