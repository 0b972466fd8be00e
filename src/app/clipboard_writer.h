#pragma once

#include <string>

namespace kestrova {

// The program's own writes to this computer's clipboard: the settings
// window's and the tray's "Copy" for links.
//
// The contract for whatever tells viewers of clipboard changes: a write
// marked owner-only carries the owner's key and is announced to owner
// viewers only, never to a guest, who could otherwise come back as an owner.
// Other writes are ordinary clipboard changes. Main sequence only.
class ClipboardWriter {
 public:
  virtual ~ClipboardWriter() = default;
  virtual void write(const std::string& text, bool ownerOnly) = 0;
};

// Writes the CLIPBOARD selection as plain text. Nothing is announced to
// viewers yet.
class QtClipboardWriter final : public ClipboardWriter {
 public:
  void write(const std::string& text, bool ownerOnly) override;
};

}  // namespace kestrova
