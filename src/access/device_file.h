#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "access/paired_device.h"
#include "access/token.h"

namespace kestrova {

// Dates in devices.json are seconds, with fraction, since
// 2001-01-01 00:00:00 UTC.
double secondsSince2001(WallTime t);
WallTime fromSecondsSince2001(double seconds);

// The registry as the text of devices.json: an indented JSON array, one
// object per device, in registry order.
std::string encodeDevices(const std::vector<PairedDevice>& devices);

// Reads devices.json. None when the text is not JSON or any element lacks a
// required member or has a wrong type: the whole file is then unreadable.
// Missing optional members are filled in: `id` with a new short id,
// `added` with `now`, `owner` from the name, `verifiedAt` from `added`.
std::optional<std::vector<PairedDevice>> decodeDevices(std::string_view text, WallTime now,
                                                       const RandomSource& random);

}  // namespace kestrova
