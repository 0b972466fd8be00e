#pragma once

#include <string_view>

namespace kestrova {

// A name that may go into a Location header, a tool's argument and a link
// as it is: labels of ASCII letters, digits and "-", each 1–63 characters
// and neither starting nor ending with "-", joined by single dots, at most
// 253 characters in all, no trailing dot. A dotted IPv4 address has this
// shape too; callers that must tell the two apart check for one first.
bool validDnsName(std::string_view name);

}  // namespace kestrova
