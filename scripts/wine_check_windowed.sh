#!/usr/bin/env bash
# The Windows program in a window under Wine, on an Xvfb display: the launcher's picture
# equals the Linux golden image (tests/port/golden/launcher_default.png), and a short
# windowed run saves a slot and a battery file that the Linux program loads; a cartridge in
# a folder named "Спасибо テスト" loads through the file browser; without a Windows Python
# the window says the boot pipeline did not run. Exits non-zero
# on any difference; the screenshots stay in <linux-build-dir>/test_artifacts/wine_windowed,
# a differing launcher in <linux-build-dir>/golden-out.
# Usage: scripts/wine_check_windowed.sh <windows-build-dir> <linux-build-dir>
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
win="$(cd "$1" && pwd)"
linux="$(cd "$2" && pwd)"
source "$root/scripts/packages.sh"
vh_ensure_packages xvfb xdotool
[ -f "$win/varnhold.exe" ] || { echo "FAIL: no $win/varnhold.exe" >&2; exit 1; }
# The Windows program opens SDL2.dll from its own folder.
[ -f "$win/SDL2.dll" ] || { echo "FAIL: no SDL2.dll beside $win/varnhold.exe" >&2; exit 1; }
cmake --build "$linux" --target wine_windowed_check varnhold >/dev/null
# A comparison, never a rewrite of the golden image.
unset VH_UPDATE_GOLDEN
VH_WIN_EXE="$win/varnhold.exe" VH_WIN_PREFIX="$win/wineprefix" "$linux/tests/wine_windowed_check" --gtest_brief=1
echo "windowed under Wine: the launcher equals the Linux golden image; a short run saved its slot and battery; the browser loaded a cartridge from a non-ASCII folder; a missing Python is said in the window"
