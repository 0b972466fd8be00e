/*
 * Passes log lines to one replaceable sink. currentSink copies the pointer under the mutex and the
 * write runs after the lock is released, so a slow sink does not hold up access to the slot, and a
 * replaced sink lives until its last write ends.
 */
#include "base/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace kestrova {
namespace {

class StderrSink final : public LogSink {
 public:
  void write(LogKind kind, std::string_view line) override {
    std::string out = kind == LogKind::Capture ? "[capture] " : "";
    out.append(line);
    out.push_back('\n');
    // A single call for the whole line, newline included, keeps lines from several threads from
    // mixing.
    std::fwrite(out.data(), 1, out.size(), stderr);
  }
};

std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<LogSink>& sinkSlot() {
  static std::shared_ptr<LogSink> sink = std::make_shared<StderrSink>();
  return sink;
}

std::shared_ptr<LogSink> currentSink() {
  std::lock_guard lock(sinkMutex());
  return sinkSlot();
}

}  // namespace

void setLogSink(std::shared_ptr<LogSink> sink) {
  std::lock_guard lock(sinkMutex());
  // Null brings back the stderr sink, so the slot is never empty.
  sinkSlot() = sink ? std::move(sink) : std::make_shared<StderrSink>();
}

void logSystem(std::string_view line) { currentSink()->write(LogKind::System, line); }

void logCapture(std::string_view line) { currentSink()->write(LogKind::Capture, line); }

}  // namespace kestrova
