// SPC700 instruction-group programs: the main CPU uploads each test to the
// sound CPU through the ports and prints one PASS/FAIL row per case, so the
// final screen checks the SPC700, the boot program and the port hand-shake.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "support/conformance.h"

namespace {

struct Program {
  const char* group;
  // Each result row is held for about a second (the sound CPU counts 256
  // timer periods), so the final screen appears after 14 to 28 rows.
  int frames;
};

class SpcProgram : public ::testing::TestWithParam<Program> {};

TEST_P(SpcProgram, FinalScreenMatchesReference) {
  std::string group = GetParam().group;
  std::string rom = conformance_path("roms/CPUTest/SPC700/" + group + "/SPC700" + group + ".sfc");
  if (rom.empty()) GTEST_SKIP() << "SPC700 test programs not found under " << VH_SHARED_DIR << "/conformance";
  PictureDiff diff;
  std::string error;
  ASSERT_TRUE(check_rom_against_reference(rom, GetParam().frames, diff, error)) << error;
  std::ostringstream rows;
  for (int row : diff.bad_rows) rows << row << ' ';
  EXPECT_TRUE(diff.bad_rows.empty()) << group << ": " << diff.share() * 100 << "% of pixels match; rows differing: "
                                     << rows.str();
}

INSTANTIATE_TEST_SUITE_P(CpuTest, SpcProgram,
                         ::testing::Values(Program{"ADC", 1640}, Program{"AND", 1760}, Program{"DEC", 900},
                                           Program{"EOR", 1640}, Program{"INC", 900}, Program{"ORA", 1760},
                                           Program{"SBC", 1640}),
                         [](const auto& info) { return std::string(info.param.group); });

}  // namespace
