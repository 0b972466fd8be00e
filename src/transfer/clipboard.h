#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/sequence.h"
#include "transfer/pasteboard.h"

namespace kestrova {

class WebClient;

// Clipboard text both ways: text copied on this computer goes to every
// viewer, text a viewer sends lands on this computer's clipboard and goes
// to the other viewers. A copied file, or an image without text, is offered
// to the viewers instead. The clipboard is polled every kPollEvery (no change
// notice is relied on); its content is read only when its change count
// moved. Text is cut to kMaxChars user-perceived characters.
//
// Main sequence, except `currentJSON`, which the opening message reads on
// the viewer's sequence.
class Clipboard {
 public:
  static constexpr std::size_t kMaxChars = 200'000;
  static constexpr Duration kPollEvery = std::chrono::milliseconds(500);

  struct Parts {
    Pasteboard* board = nullptr;  // required; outlives the clipboard
    // Sends a text to every viewer but `except` (none: all of them).
    std::function<void(const std::string& text, const WebClient* except)> broadcast;
    // Sends a text to owner viewers only.
    std::function<void(const std::string& text)> broadcastOwners;
    // Offers a copied file to the viewers; false when it cannot be offered
    // (a folder, gone, unreadable). Optional.
    std::function<bool(const std::string& path)> offerFile;
    // Offers a copied image (PNG) to the viewers. Optional.
    std::function<void(Bytes png)> offerImage;
  };

  Clipboard(Sequence& main, Parts parts);
  ~Clipboard();
  Clipboard(const Clipboard&) = delete;
  Clipboard& operator=(const Clipboard&) = delete;

  // {"t":"clip","s":…} with the text quoted, nothing else, no spaces.
  static std::string json(const std::string& text);
  // `text` cut to its first kMaxChars user-perceived characters.
  static std::string cut(const std::string& text);

  // Reads the current text and starts polling; again does nothing.
  void start();
  void poll();
  // Text from a viewer: written to the clipboard and sent to the others.
  void set(const std::string& text, const WebClient* from);
  // The program's own write (a link copied from the window or the tray).
  // One marked owner-only carries the owner's key: it is announced to owner
  // viewers only.
  void writeOwn(const std::string& text, bool ownerOnly);
  // An image a viewer pasted: written to the clipboard, not offered back.
  void writeImage(const Bytes& png);

  // The message for the text last seen or written; none before any. Any
  // sequence.
  std::optional<std::string> currentJSON() const;

 private:
  void setCurrent(std::string text);
  void schedulePoll();

  Sequence& main_;
  const Parts parts_;
  std::uint64_t lastCount_;
  DelayedTask timer_;
  std::optional<std::string> current_;
  mutable std::mutex currentLock_;  // guards the copy `currentJSON` reads
  std::optional<std::string> currentJson_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace kestrova
