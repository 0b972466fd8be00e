#pragma once

#include <string>

namespace kestrova {

// $XDG_DATA_HOME/Velmorin, or ~/.local/share/Velmorin. Not created here.
std::string supportFolder();

}  // namespace kestrova
