/*
 * Works out the data folder from the environment, falling back to the password database for the
 * home folder.
 */
#include "platform/linux/paths_linux.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace kestrova {

std::string supportFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored, as the XDG rules ask.
  if (data && data[0] == '/') return std::string(data) + "/Velmorin";
  std::string home;
  if (const char* h = std::getenv("HOME"); h && h[0]) {
    home = h;
  } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
    home = pw->pw_dir;
  }
  return home + "/.local/share/Velmorin";
}

}  // namespace kestrova
