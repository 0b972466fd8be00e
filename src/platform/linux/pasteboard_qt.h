#pragma once

#include <QMetaObject>
#include <cstdint>
#include <optional>
#include <string>

#include "transfer/pasteboard.h"

namespace kestrova {

// The X11 CLIPBOARD selection through QClipboard (never PRIMARY, the
// selection of whatever is highlighted). Its change count is bumped by
// QClipboard::dataChanged. Reading asks the selection's owner, which Qt
// waits for a bounded time; the clipboard sync reads once per change.
// Main thread only (the thread of the QGuiApplication).
class QtPasteboard final : public Pasteboard {
 public:
  QtPasteboard();
  ~QtPasteboard() override;
  QtPasteboard(const QtPasteboard&) = delete;
  QtPasteboard& operator=(const QtPasteboard&) = delete;

  std::uint64_t changeCount() override { return count_; }
  std::optional<std::string> text() override;
  void writeText(const std::string& text) override;

 private:
  std::uint64_t count_ = 0;
  QMetaObject::Connection changed_;
};

}  // namespace kestrova
