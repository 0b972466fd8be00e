#include "control/lock_typing.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <openssl/crypto.h>

#include <memory>
#include <optional>

#include "base/log.h"
#include "control/key_codes.h"

namespace kestrova {
namespace {

using std::chrono::microseconds;
using namespace std::chrono_literals;

constexpr LockKey kShift{LockKey::Space::Mac, KeyCodes::kShiftKey};
constexpr LockKey kReturn{LockKey::Space::Mac, 36};
constexpr LockKey kTab{LockKey::Space::Mac, 48};
constexpr LockKey kBackspace{LockKey::Space::Mac, 51};

constexpr microseconds kHold = 10ms;  // between a key's down and up, and around Shift
constexpr int kBackspaces = 40;

struct Entry {
  LockKey key;
  bool shift = false;
};

// Overwrites a string's characters, so that a password leaves no copy
// behind in memory that is later reused.
void wipe(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
}

void wipe(icu::UnicodeString& text) {
  const int32_t length = text.length();
  char16_t* buffer = text.getBuffer(length);
  if (buffer) {
    OPENSSL_cleanse(buffer, static_cast<std::size_t>(length) * sizeof(char16_t));
    text.releaseBuffer(0);
  }
}

// Splits UTF-8 text into grapheme clusters, the unit the layout map speaks;
// with `secret`, the copy made on the way is wiped.
std::vector<std::string> characters(const std::string& utf8, bool secret = false) {
  std::vector<std::string> out;
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(utf8);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> breaks(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !breaks) return out;
  breaks->setText(text);
  for (int32_t start = breaks->first(), end = breaks->next(); end != icu::BreakIterator::DONE;
       start = end, end = breaks->next()) {
    std::string character;
    text.tempSubStringBetween(start, end).toUTF8String(character);
    out.push_back(std::move(character));
  }
  breaks->setText(icu::UnicodeString());
  if (secret) wipe(text);
  return out;
}

std::optional<Entry> mapped(const std::string& character, const LayoutMap& map) {
  const auto found = map.find(character);
  if (found == map.end()) return std::nullopt;
  return Entry{{LockKey::Space::X, found->second.keycode}, found->second.shift};
}

void pause(std::vector<LockStep>& steps, microseconds d) {
  steps.push_back({LockStep::Kind::Pause, {}, d});
}

void check(std::vector<LockStep>& steps) { steps.push_back({LockStep::Kind::Check, {}, {}}); }

void tap(std::vector<LockStep>& steps, LockKey key) {
  steps.push_back({LockStep::Kind::Down, key, {}});
  pause(steps, kHold);
  steps.push_back({LockStep::Kind::Up, key, {}});
}

void press(std::vector<LockStep>& steps, const Entry& entry) {
  if (entry.shift) {
    steps.push_back({LockStep::Kind::Down, kShift, {}});
    pause(steps, kHold);
  }
  tap(steps, entry.key);
  if (entry.shift) {
    pause(steps, kHold);
    steps.push_back({LockStep::Kind::Up, kShift, {}});
  }
}

}  // namespace

std::vector<LockStep> lockTypingSteps(const std::string& text, microseconds gap,
                                      const LayoutMap& map) {
  std::vector<LockStep> steps;
  std::size_t keys = 0;
  for (const std::string& character : characters(text)) {
    std::optional<Entry> entry;
    if (character == "\n" || character == "\r" || character == "\r\n") {
      entry = Entry{kReturn, false};
    } else if (character == "\t") {
      entry = Entry{kTab, false};
    } else {
      entry = mapped(character, map);
    }
    if (!entry) continue;
    if (keys++ % kKeysPerCheck == 0) check(steps);
    press(steps, *entry);
    pause(steps, gap);
  }
  return steps;
}

std::vector<LockStep> unlockSteps(const std::string& password, const LayoutMap& map) {
  std::vector<Entry> entries;
  long missing = 0;
  std::vector<std::string> pieces = characters(password, true);
  for (std::string& character : pieces) {
    if (auto entry = mapped(character, map)) {
      entries.push_back(*entry);
    } else {
      ++missing;
    }
    wipe(character);
  }
  if (missing > 0) {
    logCapture("unlock: " + std::to_string(missing) +
               " characters have no key on this keyboard layout");
    return {};
  }
  if (entries.empty()) return {};

  std::vector<LockStep> steps;
  check(steps);
  steps.push_back({LockStep::Kind::Down, kShift, {}});
  pause(steps, 30ms);
  steps.push_back({LockStep::Kind::Up, kShift, {}});
  pause(steps, 700ms);
  check(steps);
  for (int i = 0; i < kBackspaces; ++i) {
    tap(steps, kBackspace);
    pause(steps, 12ms);
  }
  pause(steps, 200ms);
  check(steps);
  for (const Entry& entry : entries) {
    press(steps, entry);
    pause(steps, 45ms);
  }
  pause(steps, 300ms);
  check(steps);
  tap(steps, kReturn);
  OPENSSL_cleanse(entries.data(), entries.size() * sizeof(Entry));
  return steps;
}

}  // namespace kestrova
