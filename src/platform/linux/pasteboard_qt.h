#pragma once

#include <QMetaObject>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <string>

#include "transfer/pasteboard.h"

namespace kestrova {

// The X11 CLIPBOARD selection through QClipboard (never PRIMARY, the
// selection of whatever is highlighted). Its change count is bumped by
// QClipboard::dataChanged. Reading asks the selection's owner, which Qt
// waits for a bounded time; the clipboard sync reads once per change, and
// the owner's list of types is asked for once per change, so an owner that
// never answers costs one wait per change.
// Files come from `text/uri-list`, else from
// `x-special/gnome-copied-files` as GNOME-style file managers write it.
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
  std::vector<std::string> files() override;
  std::optional<Bytes> image() override;
  void writeImage(const Bytes& png) override;

 private:
  // The types on the clipboard, asked for once per change count.
  const QStringList& formats();

  std::uint64_t count_ = 0;
  std::uint64_t formatsCount_ = UINT64_MAX;
  QStringList formats_;
  QMetaObject::Connection changed_;
};

}  // namespace kestrova
