#!/usr/bin/env bash
# The Windows package runs wherever it is unpacked: the zip is unpacked into a fresh folder
# with a non-ASCII name and its varnhold.exe, started there, runs the demo cartridge headless
# to the pass line and writes its slot beside it.
# Usage: scripts/wine_check_package.sh <windows-build-dir> <zip>
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
win="$(cd "$1" && pwd)"
zip="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"
export LANG=C.UTF-8 LC_ALL=C.UTF-8
place="$win/package-check/Игры ゲーム"
rm -rf "$win/package-check"
mkdir -p "$place"
python3 -m zipfile -e "$zip" "$place"
folder="$(find "$place" -mindepth 1 -maxdepth 1 -type d -name 'varnhold-*-win64')"
[ -x "$folder/varnhold.exe" ] || chmod +x "$folder"/*.exe
cp "$win/demo/varnhold_demo.sfc" "$folder/demo.sfc"
cd "$folder"
"$root/scripts/wine_run.sh" "$win/wineprefix" ./varnhold.exe --headless --frames=120 --rom=demo.sfc \
  --save-state=demo.ss0 2>&1 | tr -d '\r' >"$win/package-check/run.log" || {
  cat "$win/package-check/run.log" >&2; echo "FAIL: the unpacked program failed" >&2; exit 1; }
grep -qxF "[PASS] Headless execution completed (120 frames)." "$win/package-check/run.log" || {
  cat "$win/package-check/run.log" >&2; echo "FAIL: no pass line from the unpacked program" >&2; exit 1; }
[ -s demo.ss0 ] || { echo "FAIL: no slot written beside the unpacked program" >&2; exit 1; }
echo "package: unpacked into \"$(basename "$place")\", runs the demo to the pass line and saves its slot"
