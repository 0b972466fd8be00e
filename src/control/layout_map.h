#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrova {

// One key of the active layout group, as the X keymap gives it: what it
// types at its first level (no Shift) and its second (Shift), as UTF-8;
// empty when that level types nothing (dead keys, keys without symbols).
struct KeymapKey {
  std::uint32_t keycode = 0;  // X keycode
  std::string plain;
  std::string shifted;
};

// The key that types a character: an X keycode, pressed with or without
// Shift.
struct LayoutKey {
  std::uint32_t keycode = 0;
  bool shift = false;
  bool operator==(const LayoutKey&) const = default;
};

// Character (one grapheme cluster, UTF-8) to the key that types it.
using LayoutMap = std::map<std::string, LayoutKey, std::less<>>;

// Every key without Shift first, then with it, each pass by ascending
// keycode; a character keeps the first key found, so unshifted keys win over
// shifted ones and lower keycodes over higher ones. Only a result of exactly
// one code point counts, and never a control character, so Return or Escape
// keysyms never type a character.
LayoutMap buildLayoutMap(std::vector<KeymapKey> keys);

// The layout map of the last layout seen, rebuilt when the layout's source
// id changes. Main sequence.
class LayoutMapCache {
 public:
  // `sourceId` names the current layout, empty when there is no layout data;
  // `readKeys` reads its active group and runs only when the map must be
  // built. No layout data gives an empty map and leaves the cache as it was.
  const LayoutMap& current(const std::string& sourceId,
                           const std::function<std::vector<KeymapKey>()>& readKeys);

 private:
  std::optional<std::string> sourceId_;
  LayoutMap map_;
  const LayoutMap empty_{};
};

}  // namespace kestrova
