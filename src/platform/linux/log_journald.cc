/*
 * Writes each log line to journald as structured fields and, if asked, to stderr as plain text.
 * Capture lines carry extra fields in the journal and a "[capture] " prefix on the terminal, so
 * they can be told apart in both.
 */
#include "platform/linux/log_journald.h"

#include <syslog.h>
#include <systemd/sd-journal.h>

#include <cstdio>
#include <mutex>
#include <string>

namespace kestrova {
namespace {

class JournaldSink final : public LogSink {
 public:
  explicit JournaldSink(bool alsoTerminal) : alsoTerminal_(alsoTerminal) {}

  void write(LogKind kind, std::string_view line) override {
    // A string_view need not end in NUL, which the %s below requires.
    std::string text(line);
    if (kind == LogKind::Capture) {
      sd_journal_send("MESSAGE=%s", text.c_str(), "PRIORITY=%d", LOG_NOTICE,
                      "SUBSYSTEM=com.orrindale.velmorin", "CATEGORY=capture",
                      "SYSLOG_IDENTIFIER=kestrova", nullptr);
    } else {
      sd_journal_send("MESSAGE=%s", text.c_str(), "PRIORITY=%d", LOG_NOTICE,
                      "SYSLOG_IDENTIFIER=kestrova", nullptr);
    }
    if (alsoTerminal_) {
      std::string out = kind == LogKind::Capture ? "[capture] " + text : text;
      out.push_back('\n');
      // The line and its newline go out in one write under the lock, so lines from several threads
      // do not mix on the terminal.
      std::lock_guard lock(mutex_);
      std::fwrite(out.data(), 1, out.size(), stderr);
    }
  }

 private:
  const bool alsoTerminal_;
  std::mutex mutex_;
};

}  // namespace

std::shared_ptr<LogSink> makeJournaldSink(bool alsoTerminal) {
  return std::make_shared<JournaldSink>(alsoTerminal);
}

}  // namespace kestrova
