// On-screen notices: when they show, what they draw, and the thumbnail under them.
#include "port/notice.h"

#include <gtest/gtest.h>

#include <vector>

#include "port/presentation.h"

namespace {

constexpr u32 kBackground = 0xFF123456u;

std::vector<u32> blank_canvas() { return std::vector<u32>(kVhCanvasWidth * kVhCanvasHeight, kBackground); }

int changed_pixels(const std::vector<u32>& canvas) {
  int n = 0;
  for (u32 p : canvas) n += p != kBackground;
  return n;
}

TEST(Notice, ShowsForTwoSecondsAcrossAClockWrap) {
  struct Case {
    u32 shown_at;
    u32 now;
    bool visible;
  };
  const Case cases[] = {
      {1000, 1000, true},          {1000, 2999, true},   {1000, 3000, false}, {1000, 999999, false},
      {0xFFFFFC00u, 0x00000100u, true},  // the clock wrapped 1,280 ms after the notice
      {0xFFFFFC00u, 0x000003D0u, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.shown_at << " -> " << c.now);
    VhNotice notice{};
    EXPECT_FALSE(vh_notice_visible(&notice, c.now));  // nothing shown yet
    vh_notice_show(&notice, "SAVED SLOT 3", nullptr, false, nullptr, c.shown_at);
    EXPECT_EQ(vh_notice_visible(&notice, c.now), c.visible);
    std::vector<u32> canvas = blank_canvas();
    vh_notice_draw(&notice, canvas.data(), c.now);
    EXPECT_EQ(changed_pixels(canvas) > 0, c.visible);
  }
}

TEST(Notice, DrawsTextInABoxAndTheThumbnailUnderIt) {
  std::vector<u16> thumb(kVhThumbPixels, 0x001F);  // pure red
  thumb[0] = 0x7C00;                               // top-left pixel blue
  VhNotice notice{};
  vh_notice_show(&notice, "LOADED SLOT 3", "BATTERY SAVE KEPT", false, thumb.data(), 0);
  std::vector<u32> canvas = blank_canvas();
  vh_notice_draw(&notice, canvas.data(), 10);
  int red = 0, blue_at = -1;
  for (size_t i = 0; i < canvas.size(); i++) {
    red += canvas[i] == 0xFFFF0000u;
    if (canvas[i] == 0xFF0000FFu && blue_at < 0) blue_at = static_cast<int>(i);
  }
  EXPECT_EQ(red, kVhThumbPixels - 1);
  // The thumbnail is centred, and the box stays in the top part of the canvas.
  ASSERT_GE(blue_at, 0);
  EXPECT_EQ(blue_at % kVhCanvasWidth, (kVhCanvasWidth - kVhThumbWidth) / 2);
  for (int y = 200; y < kVhCanvasHeight; y++) {
    for (int x = 0; x < kVhCanvasWidth; x++) ASSERT_EQ(canvas[y * kVhCanvasWidth + x], kBackground);
  }
  // An error is drawn in another colour than the same text as a plain notice.
  VhNotice error{};
  vh_notice_show(&error, "SLOT 3 DAMAGED", nullptr, true, nullptr, 0);
  VhNotice plain{};
  vh_notice_show(&plain, "SLOT 3 DAMAGED", nullptr, false, nullptr, 0);
  std::vector<u32> a = blank_canvas(), b = blank_canvas();
  vh_notice_draw(&error, a.data(), 1);
  vh_notice_draw(&plain, b.data(), 1);
  EXPECT_GT(changed_pixels(a), 0);
  EXPECT_TRUE(a != b);
}

}  // namespace
