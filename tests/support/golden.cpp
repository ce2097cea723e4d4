/*
 * Checks a picture against its stored PNG, or rewrites that PNG when the update variable is
 * exactly "1". On a mismatch the produced picture is saved under the build folder for inspection.
 */
#include "support/golden.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

void expect_golden_png(const Image& produced, const std::string& name) {
  const std::string golden = std::string(VH_SOURCE_DIR) + "/tests/port/golden/" + name + ".png";
  const char* update = std::getenv("VH_UPDATE_GOLDEN");
  if (update && std::string(update) == "1") {
    ASSERT_TRUE(png_write(golden, produced)) << golden;
    return;
  }
  Image expected;
  ASSERT_TRUE(png_read(golden, expected)) << "missing " << golden
                                          << " (scripts/update_golden.sh writes it)";
  // Both sizes must match before the loop, which indexes both pixel arrays by the produced
  // picture's count; a failed ASSERT returns from here.
  ASSERT_EQ(expected.width, produced.width);
  ASSERT_EQ(expected.height, produced.height);
  int differing = 0;
  for (size_t i = 0; i < produced.pixels.size(); ++i) differing += produced.pixels[i] != expected.pixels[i];
  if (differing) {
    const std::string out_dir = std::string(VH_BINARY_DIR) + "/golden-out";
    std::filesystem::create_directories(out_dir);
    png_write(out_dir + "/" + name + ".png", produced);
    ADD_FAILURE() << name << ": " << differing << " pixels differ; produced image written to "
                  << out_dir;
  }
}
