/*
 * Checks two facts read from the kernel's files: whether the machine has a battery of its own, and
 * whether its root filesystem lies on LUKS. Each case describes a small /proc or /sys tree, build
 * writes it into a temporary folder, and the function under test gets that folder's paths in place
 * of the real ones. The results therefore do not depend on the machine that runs the tests.
 */
#include "app/power_facts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "tests/support/temp_folder.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// Files (path → text), and links (path → target) for `slaves` entries, as
// the kernel lays them out.
struct Tree {
  std::map<std::string, std::string> files;
  // The empty default lets a case that needs no links give its files alone.
  std::map<std::string, std::string> links = {};
};

// Paths start with a slash and are appended to root. Link targets are relative to the folder that
// holds the link: from /sys/dev/block/253:1/slaves, four steps up reach /sys, so
// ../../../../devices/dm-0 means /sys/devices/dm-0 inside the temporary tree.
void build(const std::string& root, const Tree& tree) {
  for (const auto& [path, text] : tree.files) {
    fs::create_directories(fs::path(root + path).parent_path());
    std::ofstream(root + path) << text;
  }
  for (const auto& [path, target] : tree.links) {
    fs::create_directories(fs::path(root + path).parent_path());
    fs::create_directory_symlink(target, root + path);
  }
}

// A supply counts when its type is Battery and its scope is System or absent; scope Device marks a
// peripheral's battery. In the last case type is a folder, so reading it fails and must give
// false, not an error.
TEST(PowerFacts, SystemBattery) {
  struct Case {
    const char* name;
    Tree tree;
    bool battery;
  };
  const std::string ps = "/sys/class/power_supply/";
  const Case cases[] = {
      {"no supply", {}, false},
      {"a laptop battery",
       {{{ps + "AC/type", "Mains\n"},
         {ps + "BAT0/type", "Battery\n"},
         {ps + "BAT0/scope", "System\n"}}},
       true},
      {"a battery without scope", {{{ps + "BAT1/type", "Battery\n"}}}, true},
      {"only a wireless mouse's battery",
       {{{ps + "hidpp_battery_0/type", "Battery\n"}, {ps + "hidpp_battery_0/scope", "Device\n"}}},
       false},
      {"mains only", {{{ps + "AC/type", "Mains\n"}}}, false},
      {"unreadable type", {{{ps + "BAT0/type/oops", ""}}}, false},
  };
  for (const Case& c : cases) {
    test::TempFolder root;
    build(root.path(), c.tree);
    EXPECT_EQ(hasSystemBattery(root.path() + "/sys"), c.battery) << c.name;
  }
}

TEST(PowerFacts, RootOnLuks) {
  struct Case {
    const char* name;
    Tree tree;
    bool luks;
  };
  const std::string mi = "/proc/self/mountinfo";
  // Two lines mount something at /: 0:1 first, then 253:1 over it. The later one is the root in
  // use, and the LUKS case below is true only if 253:1 is followed.
  const std::string rootOnDm =
      "1 0 0:1 / / rw - rootfs rootfs rw\n"
      "22 1 253:1 / / rw,relatime shared:1 - ext4 /dev/mapper/vg-root rw\n"
      "23 22 8:1 / /boot rw - ext4 /dev/sda1 rw\n";
  // The cases expect a walk from root's device number to its dm/uuid, and on through slaves when
  // that is not a LUKS one. For LVM over LUKS, 253:1 has an LVM uuid and its slave dm-0 a
  // CRYPT-LUKS1 one, so the answer is true. In the loop case dm-1 is its own slave, and the walk
  // must still end, with false.
  const Case cases[] = {
      {"nothing readable", {}, false},
      {"root on a plain disk",
       {{{mi, "22 1 8:2 / / rw - ext4 /dev/sda2 rw\n"}, {"/sys/dev/block/8:2/size", "100\n"}}},
       false},
      {"root on dm-crypt",
       {{{mi, "22 1 253:0 / / rw - ext4 /dev/mapper/root rw\n"},
         {"/sys/dev/block/253:0/dm/uuid", "CRYPT-LUKS2-8c1d0e7d3a2b-root\n"}}},
       true},
      {"LVM over LUKS, two levels",
       {{{mi, rootOnDm},
         {"/sys/dev/block/253:1/dm/uuid", "LVM-abcdef\n"},
         {"/sys/devices/dm-0/dm/uuid", "CRYPT-LUKS1-1234-luks\n"},
         {"/sys/devices/dm-0/slaves/sda3/size", "1\n"}},
        {{"/sys/dev/block/253:1/slaves/dm-0", "../../../../devices/dm-0"}}},
       true},
      {"an LVM volume on a plain disk",
       {{{mi, rootOnDm},
         {"/sys/dev/block/253:1/dm/uuid", "LVM-abcdef\n"},
         {"/sys/devices/sda3/size", "1\n"}},
        {{"/sys/dev/block/253:1/slaves/sda3", "../../../../devices/sda3"}}},
       false},
      {"a dm device without dm/uuid",
       {{{mi, rootOnDm}, {"/sys/dev/block/253:1/dm/name", "root\n"}}},
       false},
      {"a slaves loop",
       {{{mi, rootOnDm}, {"/sys/devices/dm-1/dm/uuid", "LVM-x\n"}},
        {{"/sys/dev/block/253:1", "../../devices/dm-1"},
         {"/sys/devices/dm-1/slaves/dm-1", "../../dm-1"}}},
       false},
      {"a LUKS device mounted elsewhere, root plain",
       {{{mi,
          "22 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
          "30 22 253:0 / /home rw - ext4 /dev/mapper/home rw\n"},
         {"/sys/dev/block/253:0/dm/uuid", "CRYPT-LUKS2-x\n"}}},
       false},
      {"a mount point with an escaped space is not root",
       {{{mi,
          "22 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
          "30 22 253:0 / /\\040 rw - ext4 /dev/mapper/x rw\n"},
         {"/sys/dev/block/253:0/dm/uuid", "CRYPT-LUKS2-x\n"}}},
       false},
      {"root mounted last over an escaped-space mount",
       {{{mi,
          "21 1 8:2 / /mnt/my\\040disk rw - ext4 /dev/sda2 rw\n"
          "22 1 253:0 / / rw - ext4 /dev/mapper/root rw\n"},
         {"/sys/dev/block/253:0/dm/uuid", "CRYPT-LUKS2-x\n"}}},
       true},
      {"a truncated line", {{{mi, "22 1 253:0\n"}}}, false},
  };
  for (const Case& c : cases) {
    test::TempFolder root;
    build(root.path(), c.tree);
    EXPECT_EQ(rootOnLuks(root.path() + "/proc", root.path() + "/sys"), c.luks) << c.name;
  }
}

}  // namespace
}  // namespace kestrova
