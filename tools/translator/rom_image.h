// A cartridge image loaded by the console's own loader, read the way the CPU sees it.
#pragma once
#include <string>
#include <vector>

#include "tools/translator/analysis.h"

struct RomImage {
  Snes* snes = nullptr;
  ~RomImage();
};

// Loads `data` into a machine through the core's loader; false when it refuses it.
bool rom_image_load(RomImage* img, const std::vector<u8>& data);
// The reader over cartridge ROM only: every other address (RAM, I/O, battery RAM) is -1.
RomReader rom_image_reader(const RomImage* img);
