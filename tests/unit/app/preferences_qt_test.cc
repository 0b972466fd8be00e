#include "platform/linux/preferences_qt.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QSettings>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "tests/support/recording_log.h"
#include "tests/support/temp_folder.h"

namespace kestrova {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Real QSettings in a private XDG_CONFIG_HOME. QSettings reads the variable
// once per process, so one folder serves every test of the process and is
// set before the first settings object; each test starts it empty.
class QtPreferencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::remove_all(folder());
    std::filesystem::create_directories(folder());
    ASSERT_EQ(QSettings("Velmorin", "Kestrova").fileName().toStdString(), file());
  }
  void TearDown() override { setLogSink(nullptr); }

  static const std::string& config() {
    static test::TempFolder folder;
    static bool set = ::setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1) == 0;
    (void)set;
    return folder.path();
  }
  static std::string folder() { return config() + "/Velmorin"; }
  static std::string file() { return folder() + "/Kestrova.conf"; }
  static void writeSettings(const std::string& text) { std::ofstream(file()) << text; }
};

TEST_F(QtPreferencesTest, OnlyQSettingsOwnBooleansCount) {
  writeSettings(
      "[General]\nbanana=banana\none=1\nyes=yes\nupper=TRUE\nwrittenTrue=true\n"
      "writtenFalse=false\n");
  QtPreferences preferences;
  preferences.setBool("storedTrue", true);
  preferences.setBool("storedFalse", false);
  struct Case {
    const char* key;
    bool withTrue;   // read with fallback true
    bool withFalse;  // read with fallback false
  };
  const Case cases[] = {
      {"banana", true, false},        {"one", true, false},       {"yes", true, false},
      {"upper", true, false},         {"missing", true, false},   {"writtenTrue", true, true},
      {"writtenFalse", false, false}, {"storedTrue", true, true}, {"storedFalse", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(preferences.boolValue(c.key, true), c.withTrue);
    EXPECT_EQ(preferences.boolValue(c.key, false), c.withFalse);
  }
  EXPECT_EQ(keepUnreadableSettings(1), std::nullopt);  // a clean file is left alone
  EXPECT_FALSE(std::filesystem::exists(file() + ".unreadable-1"));
}

// A line QSettings cannot parse would vanish at the next write, which
// rewrites the file from what parsed; the original is kept beside it.
TEST_F(QtPreferencesTest, CorruptFileIsCopiedAsideAndItsParsedValuesStayInUse) {
  const std::string corrupt =
      "[General]\nstayAwake=false\nthis line has no equals sign\nsharingPaused=true\n";
  writeSettings(corrupt);
  auto log = std::make_shared<test::RecordingLog>();
  setLogSink(log);

  auto copy = keepUnreadableSettings(1765900000);

  std::string expected = file() + ".unreadable-1765900000";
  EXPECT_EQ(copy, expected);
  EXPECT_EQ(readFile(expected), corrupt);
  EXPECT_EQ(log->lines(),
            std::vector<std::string>{"Kestrova could not read all of its settings in " + file() +
                                     "; the file is kept as " + expected});
  QtPreferences preferences;
  EXPECT_FALSE(preferences.boolValue("stayAwake", true));
  EXPECT_TRUE(preferences.boolValue("sharingPaused", false));
  preferences.setBool("stayAwake", true);
  EXPECT_TRUE(preferences.boolValue("stayAwake", false));
  EXPECT_TRUE(preferences.boolValue("sharingPaused", false));
  EXPECT_EQ(readFile(expected), corrupt);
}

}  // namespace
}  // namespace kestrova
