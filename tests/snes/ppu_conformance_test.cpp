// Background, palette and bank-mapping test cartridges against their reference screens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/conformance.h"

namespace {

// Frames to run: the programs reach their final screen within two seconds.
constexpr int kFrames = 120;

void checkGroup(const std::string& folder) {
  const std::vector<std::string> roms = conformance_roms(folder);
  if (roms.empty()) GTEST_SKIP() << "conformance data not found: " << folder;
  for (const std::string& rom : roms) {
    PictureDiff diff;
    std::string error;
    ASSERT_TRUE(check_rom_against_reference(rom, kFrames, diff, error)) << error;
    std::string rows;
    for (size_t i = 0; i < diff.bad_rows.size() && i < 8; i++)
      rows += std::to_string(diff.bad_rows[i]) + " ";
    EXPECT_EQ(diff.matching, diff.total)
        << rom << ": " << diff.share() * 100 << "% of pixels match; first differing rows: "
        << rows << "(picture written to conformance-out/)";
  }
}

TEST(PpuConformance, HelloWorld) { checkGroup("roms/HelloWorld"); }
TEST(PpuConformance, BackgroundMaps) { checkGroup("roms/PPU/BGMAP"); }
TEST(PpuConformance, LoRomSlowRom) { checkGroup("roms/BANK/LoROMSlowROM"); }

}  // namespace
