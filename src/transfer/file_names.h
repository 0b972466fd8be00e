#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kestrova {

// Names for files that viewers send into Downloads.

// A safe file name from whatever a page says: its last path component, ":"
// and control characters (NUL included) as "-", white space and control
// characters trimmed from both ends, leading dots removed, at most 200
// characters and short enough that " 999" still fits a Linux name (255
// bytes); "From Kestrova" when nothing is left.
std::string cleanName(std::string_view name);

// The n-th name tried for `name` in a folder: n = 1 is the name itself,
// 2…999 insert " n" before the extension ("notes 2.txt", "archive.tar
// 2.gz", "README 2"), and anything above is an upper-case UUID with the
// extension.
std::string nameCandidate(const std::string& name, int n);
inline constexpr int kLastNumberedName = 999;

// The first candidate for which `taken` is false; the UUID when all
// numbered ones are taken (not checked).
std::string unique(const std::string& name, const std::function<bool(const std::string&)>& taken);

}  // namespace kestrova
