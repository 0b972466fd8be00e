#pragma once

#include <string_view>

namespace kestrova {

// The files of src/web/ compiled into the program, by file name ("pair.html",
// "icon.png"). Pages come with the scripts and style sheets they include
// already inlined; everything else is the file's exact bytes. Unknown names give
// an empty view. The bytes live for the whole program; safe from any thread.
std::string_view webAsset(std::string_view name);

}  // namespace kestrova
