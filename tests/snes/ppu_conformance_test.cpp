// Background, palette and bank-mapping test cartridges against their reference screens.
#include <gtest/gtest.h>

#include "support/conformance.h"

namespace {

// Frames to run: the programs reach their final screen within two seconds.
constexpr int kFrames = 120;

TEST(PpuConformance, HelloWorld) { expect_group_matches_references("roms/HelloWorld", kFrames); }
TEST(PpuConformance, BackgroundMaps) { expect_group_matches_references("roms/PPU/BGMAP", kFrames); }
TEST(PpuConformance, LoRomSlowRom) { expect_group_matches_references("roms/BANK/LoROMSlowROM", kFrames); }

}  // namespace
