#include "transfer/clipboard.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>
#include <utility>

#include "base/json_text.h"

namespace kestrova {

Clipboard::Clipboard(Sequence& main, Parts parts)
    : main_(main), parts_(std::move(parts)), lastCount_(parts_.board->changeCount()) {}

Clipboard::~Clipboard() { timer_.cancel(); }

std::string Clipboard::json(const std::string& text) {
  return R"({"t":"clip","s":)" + quote(text) + "}";
}

// Counts user-perceived characters, so a cut never splits an accented letter or a joined emoji. If
// ICU fails, the text is returned uncut.
std::string Clipboard::cut(const std::string& text) {
  // Every character is at least one byte: shorter texts need no counting.
  if (text.size() <= kMaxChars) return text;
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> characters(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !characters) return text;
  characters->setText(unicode);
  int32_t end = characters->first();
  for (std::size_t n = 0; n < kMaxChars; ++n) {
    int32_t next = characters->next();
    // The text ended before the limit was reached, so nothing is cut. Were the limit 3, "abcd"
    // would move `end` through 1, 2 and 3 and give "abc".
    if (next == icu::BreakIterator::DONE) return text;
    end = next;
  }
  std::string out;
  unicode.tempSubString(0, end).toUTF8String(out);
  return out;
}

void Clipboard::start() {
  // A second call would start another poll chain, so it does nothing while a timer is set.
  if (timer_.valid()) return;
  std::optional<std::string> text = parts_.board->text();
  if (text && !text->empty()) {
    setCurrent(cut(*text));
  } else {
    // Records what is already on the board without broadcasting it.
    setCurrent({});
  }
  schedulePoll();
}

void Clipboard::schedulePoll() {
  timer_ = main_.postDelayed(kPollEvery, [this, weak = std::weak_ptr<int>(alive_)] {
    // `this` is used only while `alive_` still exists; the check must come before any member is
    // touched.
    if (!weak.lock()) return;
    schedulePoll();
    poll();
  });
}

void Clipboard::poll() {
  const std::uint64_t count = parts_.board->changeCount();
  if (count == lastCount_) return;
  lastCount_ = count;
  if (parts_.offerFile) {
    std::vector<std::string> files = parts_.board->files();
    if (!files.empty() && parts_.offerFile(files.front())) return;
  }
  std::optional<std::string> text = parts_.board->text();
  if (!text || text->empty()) {
    if (!parts_.offerImage) return;
    if (std::optional<Bytes> png = parts_.board->image()) parts_.offerImage(std::move(*png));
    return;
  }
  std::string cutText = cut(*text);
  if (current_ && *current_ == cutText) return;
  setCurrent(cutText);
  parts_.broadcast(json(cutText), nullptr);
}

void Clipboard::set(const std::string& text, const WebClient* from) {
  if (text.empty()) return;
  std::string cutText = cut(text);
  parts_.board->writeText(cutText);
  // Read back after the write, so the next poll does not mistake this change for a new one.
  lastCount_ = parts_.board->changeCount();
  setCurrent(cutText);
  parts_.broadcast(json(cutText), from);
}

// Unlike `set`, accepts an empty text: the board and the current text are cleared, but nothing is
// broadcast.
void Clipboard::writeOwn(const std::string& text, bool ownerOnly) {
  std::string cutText = cut(text);
  parts_.board->writeText(cutText);
  lastCount_ = parts_.board->changeCount();
  setCurrent(cutText);
  if (cutText.empty()) return;
  if (ownerOnly) {
    parts_.broadcastOwners(json(cutText));
  } else {
    parts_.broadcast(json(cutText), nullptr);
  }
}

void Clipboard::writeImage(const Bytes& png) {
  parts_.board->writeImage(png);
  lastCount_ = parts_.board->changeCount();
}

void Clipboard::setCurrent(std::string text) {
  std::optional<std::string> message;
  if (text.empty()) {
    current_.reset();
  } else {
    // The JSON is built before `text` is moved away and outside the lock, which guards
    // `currentJson_` alone.
    message = json(text);
    current_ = std::move(text);
  }
  std::lock_guard guard(currentLock_);
  currentJson_ = std::move(message);
}

std::optional<std::string> Clipboard::currentJSON() const {
  // The copy is made under the lock, so a reader gets either the old message or the new one,
  // whole.
  std::lock_guard guard(currentLock_);
  return currentJson_;
}

}  // namespace kestrova
