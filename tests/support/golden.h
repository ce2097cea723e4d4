// Golden pictures of the port shell: tests/port/golden/<name>.png.
#pragma once
#include <string>

#include "support/png_io.h"

// Compares `produced` with tests/port/golden/<name>.png; a difference fails the test and
// writes the produced picture to <build>/golden-out/<name>.png. With VH_UPDATE_GOLDEN=1 the
// golden file is rewritten instead (scripts/update_golden.sh).
void expect_golden_png(const Image& produced, const std::string& name);
