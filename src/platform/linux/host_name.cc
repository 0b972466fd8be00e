/*
 * Scans the machine-info file for a non-empty pretty name and falls back to gethostname when no
 * line gives one.
 */
#include "platform/linux/host_name.h"

#include <unistd.h>

#include <climits>
#include <fstream>

#include "base/text.h"

namespace kestrova {
namespace {

// machine-info values may be quoted shell-style.
std::string unquote(std::string v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    v = v.substr(1, v.size() - 2);
  }
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    // A backslash goes and the character after it stays, so a\$b becomes a$b; a lone backslash at
    // the end is kept.
    if (v[i] == '\\' && i + 1 < v.size()) ++i;
    out.push_back(v[i]);
  }
  return out;
}

}  // namespace

std::string computerName(const std::string& machineInfoPath) {
  std::ifstream in(machineInfoPath);
  std::string line;
  while (std::getline(in, line)) {
    if (startsWith(line, "PRETTY_HOSTNAME=")) {
      std::string name = unquote(line.substr(16));
      if (!name.empty()) return name;
    }
  }
  // The last byte is never offered to gethostname, so it stays zero and ends the string.
  char host[HOST_NAME_MAX + 1] = {};
  if (gethostname(host, sizeof host - 1) == 0 && host[0]) return host;
  return "";
}

}  // namespace kestrova
