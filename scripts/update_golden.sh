#!/usr/bin/env bash
# Regenerates the golden files after a deliberate change: the images of the UI tests
# (tests/port/golden/*.png) after a change to the rasteriser, the menu or the wing panels,
# and the save-state byte images (tests/snes/golden/*.bin) after a deliberate change of the
# save-state layout (any handleState). Builds the test programs and runs them with
# VH_UPDATE_GOLDEN=1, which writes what they produce instead of comparing it.
# Look at every rewritten file before committing it: a rewritten save-state image means
# that states saved by the previous build no longer load field for field.
# Usage: scripts/update_golden.sh [build-dir]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-build}"
cmake -S . -B "$build_dir" -G Ninja >/dev/null
cmake --build "$build_dir" --target snes_ui_rasterizer_test gui_menu_test wings_test overlay_test savestate_test file_browser_test
for test in snes_ui_rasterizer_test gui_menu_test wings_test overlay_test savestate_test file_browser_test; do
  VH_UPDATE_GOLDEN=1 "$build_dir/tests/$test" --gtest_brief=1
done
git status --short tests/port/golden tests/snes/golden 2>/dev/null || true
