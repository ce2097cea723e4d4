// PNG reading and writing for tests and tools: images of 0xFFRRGGBB pixels.
#pragma once
#include <string>
#include <vector>

#include "snes/types.h"

struct Image {
  int width = 0;
  int height = 0;
  std::vector<u32> pixels;  // row-major, 0xFFRRGGBB
};

// Reads any 8-bit PNG (grey, RGB, palette, with or without alpha); alpha is dropped.
bool png_read(const std::string& path, Image& out);
bool png_write(const std::string& path, const Image& image);
