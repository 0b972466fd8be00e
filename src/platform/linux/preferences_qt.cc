#include "platform/linux/preferences_qt.h"

#include <QSettings>
#include <filesystem>

#include "base/log.h"

namespace kestrova {
namespace {

constexpr const char* kOrganisation = "Velmorin";
constexpr const char* kApplication = "Kestrova";

}  // namespace

// A QSettings object per call: distinct objects may be used from several
// threads at once, and they share one store.
bool QtPreferences::boolValue(const std::string& key, bool fallback) const {
  QSettings settings(kOrganisation, kApplication);
  QVariant value = settings.value(QString::fromStdString(key));
  // QVariant would also take "1", "yes" or a number for true; a hand-edited
  // value like that is not one this program wrote.
  if (value.typeId() == QMetaType::Bool) return value.toBool();
  if (value.typeId() == QMetaType::QString) {
    QString text = value.toString();
    if (text == QLatin1String("true")) return true;
    if (text == QLatin1String("false")) return false;
  }
  return fallback;
}

void QtPreferences::setBool(const std::string& key, bool value) {
  QSettings settings(kOrganisation, kApplication);
  settings.setValue(QString::fromStdString(key), value);
  settings.sync();
}

std::optional<std::string> keepUnreadableSettings(std::int64_t unixSeconds) {
  QSettings settings(kOrganisation, kApplication);
  // QSettings parses a group when a key of it is first asked for, and only
  // that first parse in the process reports the error: every group now.
  (void)settings.allKeys();
  if (settings.status() != QSettings::FormatError) return std::nullopt;
  std::string path = settings.fileName().toStdString();
  std::string copy = path + ".unreadable-" + std::to_string(unixSeconds);
  std::error_code error;
  std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing, error);
  if (error) {
    logSystem("Kestrova could not read all of its settings in " + path +
              " and could not keep a copy: " + error.message());
    return std::nullopt;
  }
  logSystem("Kestrova could not read all of its settings in " + path + "; the file is kept as " +
            copy);
  return copy;
}

}  // namespace kestrova
