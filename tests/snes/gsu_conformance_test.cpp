// Super FX instruction-group test cartridges against their reference screens.
#include <gtest/gtest.h>

#include "support/conformance.h"

namespace {

// The programs print their PASS/FAIL rows within a second or two.
constexpr int kFrames = 120;

TEST(GsuConformance, InstructionGroups) {
  expect_group_matches_references("roms/CHIP/GSU/GSUTest", kFrames);
}

}  // namespace
