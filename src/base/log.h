#pragma once

#include <memory>
#include <string_view>

namespace kestrova {

// Two logs: lines meant for people ("Kestrova could not listen: …") and the
// structured "capture" log for frequent capture, video, rate and lock events.
// Neither ever receives a token, code, password or typed text.
enum class LogKind { System, Capture };

class LogSink {
 public:
  virtual ~LogSink() = default;
  // May be called from any thread at once.
  virtual void write(LogKind kind, std::string_view line) = 0;
};

// Replaces the process-wide sink; the default writes to stderr.
void setLogSink(std::shared_ptr<LogSink> sink);

void logSystem(std::string_view line);
void logCapture(std::string_view line);

}  // namespace kestrova
