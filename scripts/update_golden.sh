#!/usr/bin/env bash
# Regenerates the golden images of the UI tests (tests/port/golden/*.png) after a deliberate
# change to the rasteriser, the menu or the wing panels: builds the three test programs and
# runs them with VH_UPDATE_GOLDEN=1, which writes the rendered pictures instead of comparing
# them.
# Look at every rewritten image before committing it.
# Usage: scripts/update_golden.sh [build-dir]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-build}"
cmake -S . -B "$build_dir" -G Ninja >/dev/null
cmake --build "$build_dir" --target snes_ui_rasterizer_test gui_menu_test wings_test
for test in snes_ui_rasterizer_test gui_menu_test wings_test; do
  VH_UPDATE_GOLDEN=1 "$build_dir/tests/$test" --gtest_brief=1
done
git status --short tests/port/golden 2>/dev/null || true
