#include "control/layout_map.h"

#include <algorithm>

#include "base/utf8.h"

namespace kestrova {
namespace {

// Exactly one code point, and not a C0 or C1 control or DEL.
bool isOneCharacter(const std::string& text) {
  if (text.empty() || !isValidUtf8(text) || codePointCount(text) != 1) return false;
  const char32_t c = utf8At(text, 0).codePoint;
  return c >= 0x20 && !(c >= 0x7F && c <= 0x9F);
}

}  // namespace

LayoutMap buildLayoutMap(std::vector<KeymapKey> keys) {
  std::stable_sort(keys.begin(), keys.end(),
                   [](const KeymapKey& a, const KeymapKey& b) { return a.keycode < b.keycode; });
  LayoutMap map;
  for (const bool shift : {false, true}) {
    for (const KeymapKey& key : keys) {
      const std::string& text = shift ? key.shifted : key.plain;
      if (isOneCharacter(text)) map.try_emplace(text, LayoutKey{key.keycode, shift});
    }
  }
  return map;
}

const LayoutMap& LayoutMapCache::current(const std::string& sourceId,
                                         const std::function<std::vector<KeymapKey>()>& readKeys) {
  if (sourceId.empty()) return empty_;
  if (sourceId_ == sourceId) return map_;
  map_ = buildLayoutMap(readKeys());
  sourceId_ = sourceId;
  return map_;
}

}  // namespace kestrova
