#include "platform/linux/preferences_qt.h"

#include <QSettings>

namespace kestrova {

// A QSettings object per call: distinct objects may be used from several
// threads at once, and they share one store.
bool QtPreferences::boolValue(const std::string& key, bool fallback) const {
  QSettings settings("Velmorin", "Kestrova");
  return settings.value(QString::fromStdString(key), fallback).toBool();
}

void QtPreferences::setBool(const std::string& key, bool value) {
  QSettings settings("Velmorin", "Kestrova");
  settings.setValue(QString::fromStdString(key), value);
  settings.sync();
}

}  // namespace kestrova
