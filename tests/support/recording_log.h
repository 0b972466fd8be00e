#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"

namespace kestrova::test {

// Collects log lines; install with setLogSink and read `lines()`.
class RecordingLog final : public LogSink {
 public:
  void write(LogKind, std::string_view line) override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace kestrova::test
