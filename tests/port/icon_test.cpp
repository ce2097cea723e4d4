/*
 * Draws the icon into caller-owned 32-bit pixels and samples a few points by colour relation, not
 * exact value, so shading may vary between sizes.
 */
#include "port/icon.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

u32 alpha(u32 p) { return p >> 24; }
bool bluish(u32 p) { return (p & 0xFF) > ((p >> 16) & 0xFF); }
// Red must lead blue by more than 64: with blue 100, red 164 fails and 165 passes.
bool goldish(u32 p) { return ((p >> 16) & 0xFF) > (p & 0xFF) + 64; }

// At every installed size: transparent corners, an opaque plate, the gold letter on blue.
TEST(Icon, EverySizeShowsThePlateAndTheLetter) {
  for (int size : kVhIconSizes) {
    SCOPED_TRACE(size);
    // The filler's alpha is 0x12, so a pixel left undrawn fails both the transparent and the
    // opaque checks.
    std::vector<u32> px(static_cast<size_t>(size) * size, 0x12345678);
    ASSERT_TRUE(vh_icon_draw(size, px.data()));
    // Fractions truncate to a row and column: at size 16, 0.999 gives 15, while 1.0 would index
    // past the end.
    auto at = [&](double x, double y) { return px[static_cast<int>(y * size) * size + static_cast<int>(x * size)]; };
    EXPECT_EQ(alpha(at(0, 0)), 0u);
    EXPECT_EQ(alpha(at(0.999, 0.999)), 0u);
    EXPECT_EQ(alpha(at(0.5, 0.5)), 0xFFu);
    EXPECT_TRUE(goldish(at(0.5, 0.72))) << std::hex << at(0.5, 0.72);  // the V's point
    EXPECT_TRUE(bluish(at(0.5, 0.45))) << std::hex << at(0.5, 0.45);   // inside the V
    EXPECT_TRUE(goldish(at(0.5, 0.05))) << std::hex << at(0.5, 0.05);  // the frame
  }
}

TEST(Icon, RefusesSizesOutsideItsRange) {
  // Holds more than 1025 x 1025 pixels, so a wrongly accepted 1025 would still draw inside the
  // buffer.
  std::vector<u32> px(2048 * 2048, 0x12345678);
  for (int size : {0, 7, 1025, -16}) {
    EXPECT_FALSE(vh_icon_draw(size, px.data())) << size;
  }
  EXPECT_EQ(px[0], 0x12345678u);
  EXPECT_FALSE(vh_icon_draw(64, nullptr));
}

}  // namespace
