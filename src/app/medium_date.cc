/*
 * Formats dates through one ICU formatter, made in the constructor for a locale and zone and
 * reused by each `format` call. `Formatter` keeps the ICU types out of the header.
 */
#include "app/medium_date.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <chrono>

namespace kestrova {

struct MediumDate::Formatter {
  std::unique_ptr<icu::DateFormat> format;
};

MediumDate::MediumDate(const std::string& locale, const std::string& zone)
    : formatter_(std::make_unique<Formatter>()) {
  icu::Locale where = locale.empty() ? icu::Locale::getDefault() : icu::Locale(locale.c_str());
  formatter_->format.reset(icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, where));
  if (formatter_->format && !zone.empty()) {
    // `adoptTimeZone` takes ownership of the new zone, so nothing here deletes it.
    formatter_->format->adoptTimeZone(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
  }
}

// Defined here, where `Formatter` is complete and `unique_ptr` can delete it.
MediumDate::~MediumDate() = default;

std::string MediumDate::format(WallTime when) const {
  if (!formatter_->format) return {};
  // ICU's `UDate` counts milliseconds since the epoch.
  auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  icu::UnicodeString text;
  formatter_->format->format(static_cast<UDate>(millis), text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace kestrova
