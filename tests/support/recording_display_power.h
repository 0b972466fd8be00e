#pragma once

#include <string>
#include <vector>

#include "base/display_power.h"

namespace kestrova::test {

// Writes each call as one line ("reset", "dpms on", "suspend 1",
// "inhibit Kestrova: Kestrova is connected", …) for the test to compare.
class RecordingDisplayPower final : public DisplayPower {
 public:
  void resetScreenSaver() override { calls.push_back("reset"); }
  bool dpmsEnabled() override { return dpms; }
  void forceDisplayOn() override { calls.push_back("dpms on"); }
  void suspendScreenSaver(bool suspended) override {
    calls.push_back(suspended ? "suspend 1" : "suspend 0");
  }
  void declareUserActivity() override { calls.push_back("user activity"); }
  void inhibitScreenSaver(const std::string& who, const std::string& why) override {
    calls.push_back("inhibit " + who + ": " + why);
  }
  void uninhibitScreenSaver() override { calls.push_back("uninhibit"); }

  bool dpms = false;
  std::vector<std::string> calls;
};

}  // namespace kestrova::test
