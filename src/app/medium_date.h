#pragma once

#include <memory>
#include <string>

#include "base/clock.h"

namespace kestrova {

// Dates as the settings window shows them: the locale's medium date style,
// without the time ("Jan 5, 2026" in en_US). Main sequence only: one
// formatter is made once and reused.
class MediumDate {
 public:
  // Empty `locale` or `zone`: the user's, as the environment sets them.
  explicit MediumDate(const std::string& locale = {}, const std::string& zone = {});
  ~MediumDate();
  MediumDate(const MediumDate&) = delete;
  MediumDate& operator=(const MediumDate&) = delete;

  // Empty when no formatter could be made for this locale.
  std::string format(WallTime when) const;

 private:
  struct Formatter;
  std::unique_ptr<Formatter> formatter_;
};

}  // namespace kestrova
