/*
 * Keeps boolean preferences in a map and locks both methods for use across threads; reading
 * `values` directly takes no lock, so do that only while other threads are quiet.
 */
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "base/preferences.h"

namespace kestrova::test {

class MemoryPreferences final : public Preferences {
 public:
  bool boolValue(const std::string& key, bool fallback) const override {
    std::lock_guard lock(mutex_);
    auto it = values.find(key);
    return it == values.end() ? fallback : it->second;
  }
  void setBool(const std::string& key, bool value) override {
    std::lock_guard lock(mutex_);
    values[key] = value;
  }
  std::map<std::string, bool> values;

 private:
  mutable std::mutex mutex_;
};

}  // namespace kestrova::test
