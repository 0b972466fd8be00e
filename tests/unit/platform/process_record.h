#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kestrova::test {

// What process_recorder wrote: every "key value" line, argv and descriptors
// gathered.
struct ProcessRecord {
  std::vector<std::string> argv;
  std::map<int, std::string> fds;  // number → what it points at
  std::map<std::string, std::string> values;

  long long number(const std::string& key) const {
    auto found = values.find(key);
    return found == values.end() ? -1 : std::stoll(found->second);
  }
};

// Waits for the recorder's file, which it renames into place whole. The
// recorder is another process started by the code under test, so there is no
// timer of ours to advance; the 20 s bound only ends a broken run.
inline std::optional<ProcessRecord> awaitRecord(const std::string& path) {
  auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() > giveUp) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ProcessRecord record;
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    auto space = line.find(' ');
    std::string key = line.substr(0, space);
    std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    if (key == "arg") {
      record.argv.push_back(value);
    } else if (key == "fd") {
      auto gap = value.find(' ');
      record.fds[std::stoi(value.substr(0, gap))] = value.substr(gap + 1);
    } else {
      record.values[key] = value;
    }
  }
  return record;
}

}  // namespace kestrova::test
