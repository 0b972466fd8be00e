#include "control/lock_typing.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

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

// Splits UTF-8 text into grapheme clusters, the unit the layout map speaks.
std::vector<std::string> characters(const std::string& utf8) {
  std::vector<std::string> out;
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(utf8);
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
    press(steps, *entry);
    pause(steps, gap);
  }
  return steps;
}

std::vector<LockStep> unlockSteps(const std::string& password, const LayoutMap& map) {
  std::vector<Entry> entries;
  long missing = 0;
  for (const std::string& character : characters(password)) {
    if (auto entry = mapped(character, map)) {
      entries.push_back(*entry);
    } else {
      ++missing;
    }
  }
  if (missing > 0) {
    logCapture("unlock: " + std::to_string(missing) +
               " characters have no key on this keyboard layout");
    return {};
  }
  if (entries.empty()) return {};

  std::vector<LockStep> steps;
  steps.push_back({LockStep::Kind::Down, kShift, {}});
  pause(steps, 30ms);
  steps.push_back({LockStep::Kind::Up, kShift, {}});
  pause(steps, 700ms);
  for (int i = 0; i < kBackspaces; ++i) {
    tap(steps, kBackspace);
    pause(steps, 12ms);
  }
  pause(steps, 200ms);
  for (const Entry& entry : entries) {
    press(steps, entry);
    pause(steps, 45ms);
  }
  pause(steps, 300ms);
  tap(steps, kReturn);
  return steps;
}

}  // namespace kestrova
