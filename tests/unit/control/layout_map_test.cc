#include "control/layout_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrova {
namespace {

// A small German-like group, listed out of keycode order on purpose.
const std::vector<KeymapKey> kGerman = {
    // A second key for "z", listed first: the lower keycode (29) keeps it.
    {200, "z", "Z"},
    {52, "y", "Y"},
    {29, "z", "Z"},
    {48, "ä", "Ä"},
    {10, "1", "!"},
    {61, "-", "_"},
    {20, "ß", "?"},
    // Shift+10 types "!" too; the unshifted key below wins although its
    // keycode is higher.
    {94, "!", "§"},
    {21, "", "`"},              // a dead key without Shift gives nothing
    {40, "ab", "ĳ"},            // two characters never count; one code point does
    {36, "\r", "\r"},           // Return
    {9, "\x1b", "\x1b"},        // Escape
    {22, "\b", "\x7f"},         // BackSpace, Delete
    {23, "\t", "\t"},           // Tab
    {135, "\u0085", "\u00a0"},  // a C1 control; no-break space counts
    {65, " ", " "},
    {66, "\xff", "\xc3"},  // not UTF-8
};

TEST(LayoutMap, KeepsTheFirstKeyOfEachCharacterUnshiftedFirstThenByKeycode) {
  const LayoutMap expected = {
      {"1", {10, false}},      {"ä", {48, false}}, {"ß", {20, false}}, {"z", {29, false}},
      {"y", {52, false}},      {"-", {61, false}}, {"!", {94, false}}, {" ", {65, false}},
      {"`", {21, true}},       {"?", {20, true}},  {"Z", {29, true}},  {"ĳ", {40, true}},
      {"Ä", {48, true}},       {"Y", {52, true}},  {"_", {61, true}},  {"§", {94, true}},
      {"\u00a0", {135, true}},
  };
  EXPECT_EQ(buildLayoutMap(kGerman), expected);
}

TEST(LayoutMap, NoKeysGiveAnEmptyMap) { EXPECT_TRUE(buildLayoutMap({}).empty()); }

TEST(LayoutMapCache, BuildsOncePerSourceAndNeverCachesMissingData) {
  LayoutMapCache cache;
  int reads = 0;
  std::vector<KeymapKey> keys = {{38, "a", "A"}};
  auto read = [&] {
    ++reads;
    return keys;
  };
  struct Step {
    const char* what;
    std::string sourceId;
    std::vector<KeymapKey> keys;
    int reads;
    LayoutMap map;
  };
  const LayoutMap us = {{"a", {38, false}}, {"A", {38, true}}};
  const LayoutMap de = {{"ä", {48, false}}, {"Ä", {48, true}}};
  const std::vector<Step> steps = {
      {"no layout data: empty, nothing read", "", {{38, "a", "A"}}, 0, {}},
      {"a layout: built", "us", {{38, "a", "A"}}, 1, us},
      {"the same layout: cached", "us", {{48, "ä", "Ä"}}, 1, us},
      {"no data again: empty", "", {{48, "ä", "Ä"}}, 1, {}},
      {"and the cache was kept", "us", {{48, "ä", "Ä"}}, 1, us},
      {"another layout: rebuilt", "de", {{48, "ä", "Ä"}}, 2, de},
      {"and back: rebuilt", "us", {{38, "a", "A"}}, 3, us},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    keys = step.keys;
    EXPECT_EQ(cache.current(step.sourceId, read), step.map);
    EXPECT_EQ(reads, step.reads);
  }
}

}  // namespace
}  // namespace kestrova
