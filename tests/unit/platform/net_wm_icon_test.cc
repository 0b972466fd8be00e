/*
 * Builds window icon properties by hand and passes each to pickNetWmIcon and to
 * appIconFromWindowIcon, which must agree on whether there is an icon. Where several valid images
 * compete, the expected one differs in colour from its rivals, so one pixel of the decoded result
 * tells which was picked.
 */
#include "platform/linux/net_wm_icon.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cstdint>
#include <vector>

#include "platform/linux/app_icon.h"
#include "tests/support/app_icon_check.h"

namespace kestrova {
namespace {

using Values = std::vector<std::uint32_t>;

// One image of the property: a header and width × height pixels of `argb`.
Values image(std::uint32_t width, std::uint32_t height, std::uint32_t argb) {
  // Widening to size_t keeps the pixel count from wrapping. A zero side gives a bare header with
  // no pixels.
  Values v{width, height};
  v.insert(v.end(), std::size_t{width} * height, argb);
  return v;
}

Values join(std::initializer_list<Values> parts) {
  Values v;
  for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

// Alpha is the top byte, then red, green and blue, the layout of QRgb, so these values compare
// directly with decoded pixels.
constexpr std::uint32_t kRed = 0xffff0000;
constexpr std::uint32_t kBlue = 0xff0000ff;
constexpr std::uint32_t kGreen = 0xff00ff00;

TEST(NetWmIconTest, PicksTheNearestSizeOfAtLeast72OrRejectsTheWholeProperty) {
  // The header still promises 256 pixels, but 255 follow.
  Values truncated = image(16, 16, kRed);
  truncated.pop_back();
  // The wrapping rows match their own length if multiplied in 32 bits: 0x10000 × 0x10000 gives 0
  // with no pixels following, and 0x80000001 × 2 gives 2 with two following. A length check alone
  // in 32 bits would accept both.
  struct Case {
    const char* name;
    Values property;
    std::uint32_t width;  // 0: no icon
    std::uint32_t pixel;
  } cases[] = {
      {"two sizes: 96 over 16", join({image(16, 16, kBlue), image(96, 96, kRed)}), 96, kRed},
      {"nearest of the larger",
       join({image(128, 128, kGreen), image(16, 16, kBlue), image(72, 72, kRed),
             image(96, 96, kBlue)}),
       72, kRed},
      {"all smaller: the largest",
       join({image(16, 16, kBlue), image(48, 48, kRed), image(32, 32, kGreen)}), 48, kRed},
      {"first of equal sizes", join({image(96, 96, kRed), image(96, 96, kBlue)}), 96, kRed},
      {"non-square by its larger side", join({image(100, 40, kRed), image(128, 128, kBlue)}), 100,
       kRed},
      {"the largest allowed", image(1024, 1024, kGreen), 1024, kGreen},
      {"empty", {}, 0, 0},
      {"header cut short", {16}, 0, 0},
      {"pixels cut short", truncated, 0, 0},
      {"a good image then a cut header", join({image(96, 96, kRed), {16}}), 0, 0},
      {"a good image then a bad one", join({image(96, 96, kRed), image(0, 4, kRed)}), 0, 0},
      {"zero width", {0, 16}, 0, 0},
      {"zero height", join({{16, 0}, image(1, 1, kRed)}), 0, 0},
      {"zero both", {0, 0}, 0, 0},
      {"product wraps to 0 in 32 bits", {0x10000, 0x10000}, 0, 0},
      {"product wraps to 2", {0x80000001, 2, kRed, kRed}, 0, 0},
      {"huge sides", {0xffffffff, 0xffffffff, kRed}, 0, 0},
      {"width over 1024", image(1025, 1, kRed), 0, 0},
      {"height over 1024", image(1, 1025, kRed), 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto picked = pickNetWmIcon(c.property, kAppIconSide);
    std::string text = appIconFromWindowIcon(c.property);
    if (c.width == 0) {
      EXPECT_FALSE(picked);
      // A rejected property gives empty text, even when a good image comes before the bad part.
      EXPECT_EQ(text, "");
      continue;
    }
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->width, c.width);
    EXPECT_EQ(picked->pixels.size(), std::size_t{picked->width} * picked->height);
    auto icon = test::decodeAppIcon(text);
    ASSERT_TRUE(icon);
    // The centre of the 72-pixel icon.
    EXPECT_EQ(icon->pixel(36, 36), c.pixel);
  }
}

TEST(NetWmIconTest, AlphaIsStraightAndKept) {
  // Half-transparent red in the property stays half-transparent red.
  auto icon = test::decodeAppIcon(appIconFromWindowIcon(image(96, 96, 0x80ff0000)));
  ASSERT_TRUE(icon);
  // Colour multiplied by alpha would read about 0x80 in red; straight alpha leaves it at 0xff.
  QRgb p = icon->pixel(36, 36);
  EXPECT_EQ(qAlpha(p), 0x80);
  EXPECT_EQ(qRed(p), 0xff);
  EXPECT_EQ(qGreen(p), 0);
}

}  // namespace
}  // namespace kestrova
