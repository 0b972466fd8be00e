#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestrova {

// This computer's clipboard as the clipboard sync sees it. Main sequence
// only.
class Pasteboard {
 public:
  virtual ~Pasteboard() = default;
  // Grows whenever the clipboard's content changes, by anyone.
  virtual std::uint64_t changeCount() = 0;
  // The plain text on it; none when it holds no text.
  virtual std::optional<std::string> text() = 0;
  // Replaces what it holds with `text`.
  virtual void writeText(const std::string& text) = 0;
};

}  // namespace kestrova
