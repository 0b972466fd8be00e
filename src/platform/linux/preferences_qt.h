#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/preferences.h"

namespace kestrova {

// User preferences in QSettings (organisation "Velmorin"), normally
// ~/.config/Velmorin/Kestrova.conf.
class QtPreferences final : public Preferences {
 public:
  // Only QSettings' own Booleans count (a stored bool, or the text "true" or
  // "false" in the file); anything else reads as `fallback`.
  bool boolValue(const std::string& key, bool fallback) const override;
  void setBool(const std::string& key, bool value) override;
};

// Opens the settings once, at start-up before anything reads or writes them
// (QSettings reports a parse error only to the first reader). When
// QSettings cannot parse all of the file, it is copied aside as
// "Kestrova.conf.unreadable-<unixSeconds>" and one line is logged, because
// the next write would rewrite the file from the values that parsed; those
// values stay in use. Returns the copy's path when one was made.
std::optional<std::string> keepUnreadableSettings(std::int64_t unixSeconds);

}  // namespace kestrova
