#pragma once

#include <string>

namespace kestrova {

// Facts about the computer's power and disks, read from /sys and /proc.
// The roots are parameters so that tests read a tree in a temporary folder.
// Anything unreadable or odd reads false. Blocking file reads: call them off
// the main sequence.

// Some power supply is a battery of the system itself: its `type` reads
// "Battery" and its `scope` is not "Device" (a wireless mouse's battery does
// not make a laptop).
bool hasSystemBattery(const std::string& sysRoot);

// The root file system sits on LUKS, directly or through layers such as LVM.
bool rootOnLuks(const std::string& procRoot, const std::string& sysRoot);

}  // namespace kestrova
