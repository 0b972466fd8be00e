#include "app/power_facts.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// A sysfs attribute's first line, without its line break.
std::optional<std::string> readLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  return line;
}

// mountinfo writes space, tab, line break and backslash as \ooo.
std::string decodeMountField(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        out.push_back(static_cast<char>(std::stoi(digits, nullptr, 8)));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

// "major:minor" of the file system mounted at "/" (the last mount there
// wins, as it hides those below it).
std::optional<std::string> rootDevice(const std::string& procRoot) {
  std::ifstream in(fs::path(procRoot) / "self/mountinfo");
  if (!in) return std::nullopt;
  std::optional<std::string> device;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, majorMinor, root, mountPoint;
    if (!(fields >> id >> parent >> majorMinor >> root >> mountPoint)) continue;
    if (decodeMountField(mountPoint) == "/") device = majorMinor;
  }
  return device;
}

// A device-mapper device made by cryptsetup for LUKS, or one built on such a
// device. The depth limit ends a loop of `slaves` links.
bool onLuks(const fs::path& device, int depthLeft) {
  if (depthLeft <= 0) return false;
  if (auto uuid = readLine(device / "dm/uuid"); uuid && uuid->rfind("CRYPT-LUKS", 0) == 0) {
    return true;
  }
  std::error_code error;
  for (fs::directory_iterator it(device / "slaves", error), end; !error && it != end;
       it.increment(error)) {
    if (onLuks(it->path(), depthLeft - 1)) return true;
  }
  return false;
}

}  // namespace

bool hasSystemBattery(const std::string& sysRoot) {
  std::error_code error;
  for (fs::directory_iterator it(fs::path(sysRoot) / "class/power_supply", error), end;
       !error && it != end; it.increment(error)) {
    if (readLine(it->path() / "type") != "Battery") continue;
    if (readLine(it->path() / "scope") == "Device") continue;
    return true;
  }
  return false;
}

bool rootOnLuks(const std::string& procRoot, const std::string& sysRoot) {
  auto device = rootDevice(procRoot);
  if (!device || device->find('/') != std::string::npos) return false;
  return onLuks(fs::path(sysRoot) / "dev/block" / *device, 8);
}

}  // namespace kestrova
