// 65816 instruction-group test cartridges against their reference screens. Each
// screen is a list of text rows ending in PASS or FAIL; a row may differ only
// where this machine deliberately follows its own rule instead of the console's.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/conformance.h"

namespace {

// The programs reach their final screen within two seconds.
constexpr int kFrames = 150;

// Pixel rows (inclusive) of one text row that is allowed to differ, and why.
struct KnownRow {
  const char* group;
  int firstRow;
  int lastRow;
  const char* rule;
};

const KnownRow kKnownRows[] = {
    // The STP row reads PASS only after the person running the program presses
    // reset. Our reset, soft ones included, clears video memory and palette, so
    // the row is left blank here.
    {"MSC", 95, 102, "reset clears video memory, so STP cannot be shown passing"},
};

const KnownRow* knownRow(const std::string& group, int row) {
  for (const KnownRow& k : kKnownRows) {
    if (group == k.group && row >= k.firstRow && row <= k.lastRow) return &k;
  }
  return nullptr;
}

// Rows (0-223) holding a pixel that differs from the reference by more than one
// 5-bit step in a component. The reference screens were taken with two
// different colour expansions (a 5-bit 30 appears as $F7 in some and $F8 in
// others), so one step of slack is needed; text glyphs differ by far more.
std::vector<int> differingRows(const Image& produced, const Image& reference) {
  std::vector<int> rows;
  if (produced.width != reference.width || produced.height != reference.height) {
    for (int y = 0; y < reference.height; y++) rows.push_back(y);
    return rows;
  }
  for (int y = 0; y < produced.height; y++) {
    for (int x = 0; x < produced.width; x++) {
      u32 a = produced.pixels[size_t(y) * produced.width + x];
      u32 b = reference.pixels[size_t(y) * reference.width + x];
      bool differs = false;
      for (int shift = 0; shift < 24; shift += 8) {
        int ca = int((a >> shift) & 0xFF) >> 3;
        int cb = int((b >> shift) & 0xFF) >> 3;
        if (ca - cb > 1 || cb - ca > 1) differs = true;
      }
      if (differs) {
        rows.push_back(y);
        break;
      }
    }
  }
  return rows;
}

class CpuConformance : public testing::TestWithParam<const char*> {};

TEST_P(CpuConformance, ScreenMatchesReference) {
  const std::string group = GetParam();
  const std::vector<std::string> roms = conformance_roms("roms/CPUTest/CPU/" + group);
  if (roms.empty()) GTEST_SKIP() << "conformance data not found: roms/CPUTest/CPU/" << group;
  for (const std::string& rom : roms) {
    Image reference;
    const std::string refPath = std::filesystem::path(rom).replace_extension(".png").string();
    ASSERT_TRUE(png_read(refPath, reference)) << "cannot read " << refPath;
    Image produced;
    std::string error;
    ASSERT_TRUE(run_rom_picture(rom, kFrames, produced, error)) << error;
    std::string unexpected;
    const KnownRow* noted = nullptr;
    for (int row : differingRows(produced, reference)) {
      const KnownRow* known = knownRow(group, row);
      if (!known) {
        unexpected += std::to_string(row) + " ";
      } else if (known != noted) {
        noted = known;
        RecordProperty("expected_difference", known->rule);
      }
    }
    if (!unexpected.empty()) {
      const std::filesystem::path outDir = std::filesystem::path(VH_BINARY_DIR) / "conformance-out";
      std::error_code ec;
      std::filesystem::create_directories(outDir, ec);
      png_write((outDir / std::filesystem::path(rom).filename().replace_extension(".png")).string(),
                produced);
    }
    EXPECT_TRUE(unexpected.empty()) << rom << ": unexpected differing pixel rows: " << unexpected
                                    << "(picture written to conformance-out/)";
  }
}

INSTANTIATE_TEST_SUITE_P(Groups, CpuConformance,
                         testing::Values("ADC", "AND", "ASL", "BIT", "BRA", "CMP", "DEC", "EOR",
                                         "INC", "JMP", "LDR", "LSR", "MOV", "MSC", "ORA", "PHL",
                                         "PSR", "RET", "ROL", "ROR", "SBC", "STR", "TRN"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
