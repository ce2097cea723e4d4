// Super FX instruction-group test cartridges against their reference screens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/conformance.h"

namespace {

// The programs print their PASS/FAIL rows within a second or two.
constexpr int kFrames = 120;

TEST(GsuConformance, InstructionGroups) {
  const std::vector<std::string> roms = conformance_roms("roms/CHIP/GSU/GSUTest");
  if (roms.empty()) GTEST_SKIP() << "conformance data not found: roms/CHIP/GSU/GSUTest";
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

}  // namespace
