#pragma once

#include "base/preferences.h"

namespace kestrova {

// User preferences in QSettings (organisation "Velmorin"), normally
// ~/.config/Velmorin/Kestrova.conf.
class QtPreferences final : public Preferences {
 public:
  bool boolValue(const std::string& key, bool fallback) const override;
  void setBool(const std::string& key, bool value) override;
};

}  // namespace kestrova
