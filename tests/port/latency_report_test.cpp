// The key-to-picture figures: a press is answered by the first present of a different game
// picture, whatever presents of the old one came between.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "port/latency_report.h"

namespace {

constexpr i64 kMs = 1000000;

TEST(LatencyReport, APressIsAnsweredByTheFirstDifferentPicture) {
  VhLatencyReport r;
  vh_latency_init(&r, 60.0);
  std::vector<u32> black(256 * 224, 0), white(256 * 224, 0xFFFFFF);
  const u64 b = vh_latency_picture_hash(black.data(), black.size());
  const u64 w = vh_latency_picture_hash(white.data(), white.size());
  ASSERT_NE(b, w);
  char line[160];
  EXPECT_FALSE(vh_latency_presented(&r, 5 * kMs, w, line, sizeof line)) << "nothing pressed";
  vh_latency_press(&r, 100 * kMs, b);
  vh_latency_frames_run(&r, 1);
  EXPECT_FALSE(vh_latency_presented(&r, 110 * kMs, b, line, sizeof line)) << "the old picture";
  vh_latency_press(&r, 112 * kMs, b);  // a second press while the first waits
  vh_latency_frames_run(&r, 1);
  ASSERT_TRUE(vh_latency_presented(&r, 125 * kMs, w, line, sizeof line));
  EXPECT_EQ(std::string(line), "[LATENCY] press 1: 25.0 ms (1.50 frames), 2 frames run, shown at 125000000 ns\n");
  EXPECT_FALSE(vh_latency_presented(&r, 140 * kMs, b, line, sizeof line)) << "answered once";
  vh_latency_frames_run(&r, 5);  // frames with no press waiting count for nothing
  vh_latency_press(&r, 200 * kMs, b);
  ASSERT_TRUE(vh_latency_presented(&r, 245 * kMs, w, line, sizeof line));
  EXPECT_EQ(std::string(line), "[LATENCY] press 2: 45.0 ms (2.70 frames), 0 frames run, shown at 245000000 ns\n");
  vh_latency_summary(&r, line, sizeof line);
  EXPECT_EQ(std::string(line), "[LATENCY] 2 presses answered: 35.0 ms on average (2.10 frames), 45.0 ms at most\n");
}

}  // namespace
