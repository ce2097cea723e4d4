#!/usr/bin/env bash
# The Windows program against the Linux one on the demo cartridge, under Wine:
# - varnhold.exe --headless --frames=600 prints the pass line, with the cartridge and the
#   state in a folder named "Спасибо テスト" (UTF-8 paths all the way to the system calls);
# - its final save state (--save-state) is byte-identical to the Linux program's;
# - without a Windows Python it says so in its [BootLoader] line and boots the image as read;
# - started from a folder of drive C:, the build-tree program still finds the boot pipeline
#   in the sources (the build machine's folders under their DOS names);
# - a slot written by either program loads in the other, and both go on to the state the
#   Linux program reaches in one straight run.
# Usage: scripts/wine_check_demo.sh <windows-build-dir> <linux-build-dir>
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
win="$(cd "$1" && pwd)"
linux="$(cd "$2" && pwd)"
export LANG=C.UTF-8 LC_ALL=C.UTF-8
work="$win/demo-check"
rm -rf "$work"
folder="$work/Спасибо テスト"
mkdir -p "$folder"
cp "$win/demo/varnhold_demo.sfc" "$folder/demo.sfc"
fail() { echo "FAIL: $*" >&2; exit 1; }
# Console text from Windows programs ends its lines with CR LF.
wine_run() { "$root/scripts/wine_run.sh" "$win/wineprefix" "$win/varnhold.exe" "$@" | tr -d '\r'; }
pass_line="[PASS] Headless execution completed (600 frames)."

# From the source folder, as a player's folder holds tools/ and data/: the Linux program runs
# the boot pipeline; under Wine there is no Windows Python, so that program says so in one
# line and boots the image as it is (the demo's preset changes nothing either way).
cd "$root"
"$linux/varnhold" --headless --frames=600 --rom="$folder/demo.sfc" --save-state="$work/linux.state" \
  >"$work/linux.log" 2>&1 || fail "the Linux program failed: $(cat "$work/linux.log")"
wine_run --headless --frames=600 --rom="$folder/demo.sfc" --save-state="$folder/windows.state" \
  >"$work/windows.log" 2>&1 || fail "varnhold.exe failed: $(cat "$work/windows.log")"
grep -qxF "$pass_line" "$work/windows.log" || fail "no pass line from varnhold.exe: $(cat "$work/windows.log")"
grep -qxF "$pass_line" "$work/linux.log" || fail "no pass line from the Linux program"
cmp "$work/linux.state" "$folder/windows.state" || fail "the final save states differ"
grep -qF "[BootLoader] Boot pipeline not run: no Python 3" "$work/windows.log" ||
  fail "varnhold.exe did not say in its line that Python is missing: $(cat "$work/windows.log")"
echo "varnhold.exe: pass line; final save state equal to the Linux program's ($(stat -c %s "$work/linux.state") bytes)"

# The build-tree program finds the boot pipeline in the sources from any drive, here from a
# folder of the prefix's own C: drive.
drive_c="$win/wineprefix/drive_c"
pipeline="$(cd "$drive_c" && wine_run --help | sed -n 's/^  boot pipeline *//p')"
[ -n "$pipeline" ] || fail "varnhold.exe --help names no boot pipeline"
pipeline_unix="$("$root/scripts/wine_run.sh" "$win/wineprefix" winepath -u "$pipeline" 2>/dev/null | tr -d '\r')"
[ -f "$pipeline_unix" ] || fail "run from C:, varnhold.exe looks for the boot pipeline at $pipeline (not there)"
echo "boot pipeline: found from C: at $pipeline; without Python the program says so and boots the image as read"

# Slots across: each program resumes from the other's slot for 300 frames more.
"$linux/varnhold" --headless --frames=300 --rom="$folder/demo.sfc" --load-state="$folder/windows.state" \
  --save-state="$work/linux_from_windows.state" >"$work/linux2.log" 2>&1 || fail "Linux could not resume: $(cat "$work/linux2.log")"
wine_run --headless --frames=300 --rom="$folder/demo.sfc" --load-state="$work/linux.state" \
  --save-state="$folder/windows_from_linux.state" >"$work/windows2.log" 2>&1 || fail "varnhold.exe could not resume: $(cat "$work/windows2.log")"
"$linux/varnhold" --headless --frames=900 --rom="$folder/demo.sfc" --save-state="$work/linux_900.state" \
  >/dev/null 2>&1 || fail "the Linux program failed"
cmp "$work/linux_from_windows.state" "$folder/windows_from_linux.state" || fail "the resumed runs differ"
# 600 frames, saved, loaded and run 300 more end where 900 straight end.
cmp "$work/linux_from_windows.state" "$work/linux_900.state" || fail "resuming from the slot differs from 900 frames straight"
echo "slots: Windows -> Linux and Linux -> Windows load and run on to the state of 900 frames straight"
