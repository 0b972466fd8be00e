#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "control/workspace.h"

namespace kestrova::test {

// A workspace whose state the test sets and whose actions it reads back as
// lines ("activate 42 7", "close 42"). `appsReads` counts runningApps calls,
// for tests of how often a list is built.
class RecordingWorkspace final : public Workspace {
 public:
  std::vector<RunningApp> runningApps() override {
    ++appsReads;
    return apps;
  }
  std::optional<int> frontPid() override { return front; }
  std::optional<RunningApp> frontApp() override {
    ++frontReads;
    if (!front) return std::nullopt;
    for (const RunningApp& a : apps)
      if (a.pid == *front) return a;
    RunningApp unknown;
    unknown.pid = *front;
    return unknown;
  }
  std::string frontWindowTitle() override { return title; }
  void activate(int pid, std::uint64_t window) override {
    calls.push_back("activate " + std::to_string(pid) + " " + std::to_string(window));
  }
  void closeWindows(int pid) override { calls.push_back("close " + std::to_string(pid)); }
  std::string windowIcon(int pid) override {
    auto it = windowIcons.find(pid);
    return it == windowIcons.end() ? "" : it->second;
  }
  bool isDesktopOwner(int pid) override { return pid != 0 && pid == desktopOwner; }
  bool isWindowManager(int pid) override { return pid != 0 && pid == windowManager; }

  std::vector<RunningApp> apps;
  std::optional<int> front;
  std::string title;
  int desktopOwner = 0;
  int windowManager = 0;
  std::map<int, std::string> windowIcons;
  int appsReads = 0;
  int frontReads = 0;
  std::vector<std::string> calls;
};

}  // namespace kestrova::test
