#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.h"

namespace kestrova {

// Keeps log lines that a peer can cause from flooding the log: at most one
// line of each kind per window; the next line let through says how many
// were left out. Any thread. `clock` must outlive the limiter.
class LogLimiter {
 public:
  static constexpr std::chrono::seconds kWindow{10};
  static constexpr std::size_t kMaxKinds = 1024;

  explicit LogLimiter(const Clock& clock) : clock_(clock) {}

  // The line to log now (with the count of lines left out since the last one
  // appended), or nothing when this kind was logged within the window.
  std::optional<std::string> admit(const std::string& kind, std::string line);

 private:
  struct Kind {
    MonoTime lastAt;
    std::size_t dropped = 0;
  };
  const Clock& clock_;
  std::mutex lock_;
  std::map<std::string, Kind> kinds_;
};

}  // namespace kestrova
