// Screenshots: the PNG written reads back as the picture given, with any PNG reader; two shots
// in the same second get names of their own.
#include "port/screenshot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "support/png_io.h"
#include "support/test_files.h"

namespace {

TEST(Screenshot, PngReadsBackAsThePicture) {
  ScratchDir dir;
  // Larger than one stored block (65,535 bytes), with every channel varying.
  const int w = 256, h = 224;
  std::vector<u32> pixels(w * h);
  for (int i = 0; i < w * h; i++) pixels[i] = 0xFF000000u | static_cast<u32>(i * 2654435761u) >> 8;
  const std::string path = dir.file("shot.png");
  char reason[128] = "";
  ASSERT_TRUE(vh_png_write(path.c_str(), pixels.data(), w, h, reason, sizeof reason)) << reason;
  Image back;
  ASSERT_TRUE(png_read(path, back));
  EXPECT_EQ(back.width, w);
  EXPECT_EQ(back.height, h);
  EXPECT_TRUE(back.pixels == pixels);

  EXPECT_FALSE(vh_png_write(dir.file("no/such/folder/shot.png").c_str(), pixels.data(), w, h, reason,
                            sizeof reason));
  EXPECT_NE(reason[0], '\0');
}

TEST(Screenshot, NamesOfOneSecondDoNotCollide) {
  ScratchDir dir;
  const std::string stem = dir.file("game");
  const long long when = 1767225600;  // any fixed moment
  const std::string first = vh_screenshot_path(stem, when);
  EXPECT_EQ(first.rfind(stem + "-", 0), 0u) << first;
  EXPECT_EQ(first.substr(first.size() - 4), ".png");
  EXPECT_EQ(first.size(), stem.size() + 1 + 15 + 4) << "YYYYMMDD-HHMMSS: " << first;
  std::ofstream(first) << "x";
  const std::string second = vh_screenshot_path(stem, when);
  EXPECT_EQ(second, first.substr(0, first.size() - 4) + "-2.png");
}

}  // namespace
