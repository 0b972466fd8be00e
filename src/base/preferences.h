#pragma once

#include <string>

namespace kestrova {

// The user's small persistent settings ("sharingPaused", "stayAwake").
// Implementations are safe to call from any thread.
class Preferences {
 public:
  virtual ~Preferences() = default;
  virtual bool boolValue(const std::string& key, bool fallback) const = 0;
  virtual void setBool(const std::string& key, bool value) = 0;
};

}  // namespace kestrova
