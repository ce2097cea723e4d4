#!/usr/bin/env bash
# The Windows package as a player meets it, under Wine: the zip is unpacked far from any build
# tree, into a folder whose name has blanks and non-ASCII letters, and a second time into a
# read-only "Program Files" folder; from there:
# - the zip is a player's folder: README.txt and LICENSE.txt with Windows line ends at its top,
#   the demo cartridge, the developer tools under tools\, no build marker;
# - varnhold.exe and varnhold.com carry an icon, version information and a manifest (long
#   paths, per-monitor DPI, UTF-8 code page, supported systems), no debug sections and none of
#   the build machine's folders;
# - in cmd, "varnhold --version" prints before cmd goes on and %ERRORLEVEL% is the exit
#   status (0, and 1 for a refused option); "varnhold /?" is the help;
# - --help finds the boot pipeline in the zip's own tools\ folder, and names every file with
#   one kind of slash;
# - the pipeline runs from the zip's own folders with a Python present: a patch added to the
#   unpacked manifests is applied, the image it wrote has the checksum worked out here, and
#   the program boots it (the cartridge's title line); no Windows Python can be installed
#   here, so a stand-in python.exe (tests/packaging/python_stand_in.cpp, cross built with
#   the suites) hands the script to this machine's python3;
# - without any Python the program says so and boots the image as read;
# - from the read-only folder it runs to the pass line, the pipeline runs, and nothing is
#   written into the program's folder;
# - varnhold.exe and varnhold.com started as Explorer starts them (no console, through
#   ShellExecute) without SDL2.dll: a message box titled "Varnhold: Thornmere" appears on an
#   Xvfb display;
# - the file browser goes above C:\ to the drives and into a drive D: mapped for the check,
#   where it lists a non-ASCII folder (the browser suite's case for it).
# Logs stay in <windows-build-dir>/package-check.
# - with the Linux build folder given: the unpacked program in a window on Xvfb shows the
#   launcher equal to the Linux golden image and, without Python, "BOOT PIPELINE DID NOT RUN"
#   with the reason over the game (tests/port/wine_windowed_check.cpp).
# Usage: scripts/wine_check_package.sh <windows-build-dir> <zip> [<linux-build-dir>]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
win="$(cd "$1" && pwd)"
zip="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"
linux="${3:+$(cd "$3" && pwd)}"
source "$root/scripts/packages.sh"
source "$root/scripts/xvfb.sh"
vh_ensure_packages icoutils xvfb xdotool binutils-mingw-w64-x86-64
export LANG=C.UTF-8 LC_ALL=C.UTF-8
logs="$win/package-check"
rm -rf "$logs"
mkdir -p "$logs"
base="$(mktemp -d "${TMPDIR:-/tmp}/vh-package-check.XXXXXX")"
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  [ -L "$WINEPREFIX/dosdevices/d:" ] && rm -f "$WINEPREFIX/dosdevices/d:"
  chmod -R u+w "$base" 2>/dev/null || true
  rm -rf "$base"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export WINEPREFIX="$win/wineprefix" WINEDEBUG=-all
[ ! -e "$WINEPREFIX/dosdevices/d:" ] || fail "the Wine prefix already has a drive D:"
wine_run() { "$root/scripts/wine_run.sh" "$WINEPREFIX" "$@" 2>&1 | tr -d '\r'; }
dos_name() { "$root/scripts/wine_run.sh" "$WINEPREFIX" winepath -w "$1" 2>/dev/null | tr -d '\r'; }
stand_in="$win/python-stand-in/python.exe"
[ -f "$stand_in" ] || fail "no stand-in Python at $stand_in (built with the suites)"

unpack() {  # <folder> -> prints the unpacked program folder
  mkdir -p "$1"
  python3 -m zipfile -e "$zip" "$1"
  local folder
  folder="$(find "$1" -mindepth 1 -maxdepth 1 -type d -name 'varnhold-*-win64')"
  [ -n "$folder" ] || fail "the zip holds no varnhold-*-win64 folder"
  chmod +x "$folder"/*.exe "$folder"/*.com "$folder"/tools/*.exe
  echo "$folder"
}

# --- the player's folder --------------------------------------------------------------
a="$(unpack "$base/Мои игры ゲーム (x86)")"
for f in varnhold.exe varnhold.com SDL2.dll README.txt LICENSE.txt varnhold_demo.sfc \
         tools/boot_pipeline.py tools/vh-probe.exe tools/vh-capture.exe data/vanilla/vanilla.json; do
  [ -f "$a/$f" ] || fail "the zip has no $f"
done
for f in vh-probe.exe vh-capture.exe README.md varnhold-build-tree.txt; do
  [ ! -e "$a/$f" ] || fail "the zip's top holds $f"
done
for f in README.txt LICENSE.txt; do
  lines="$(wc -l <"$a/$f")"
  crlf="$(grep -c $'\r$' "$a/$f" || true)"
  [ "$lines" -gt 0 ] && [ "$crlf" = "$lines" ] || fail "$f: $crlf of $lines lines end in CR LF"
done
grep -q "MIT License" "$a/LICENSE.txt" && grep -q "The Varnhold desktop edition authors" "$a/LICENSE.txt" ||
  fail "LICENSE.txt is not the MIT licence of The Varnhold desktop edition authors"
echo "zip: a player's folder (README.txt and LICENSE.txt in CR LF, the demo cartridge, tools\\ apart)"

# --- resources and clean binaries -----------------------------------------------------------
for exe in varnhold.exe varnhold.com; do
  wrestool -l "$a/$exe" >"$logs/$exe.resources"
  grep -q "type=group_icon" "$logs/$exe.resources" || fail "$exe has no icon"
  grep -q "type=version" "$logs/$exe.resources" || fail "$exe has no version information"
  grep -q -- "--type=24 " "$logs/$exe.resources" || fail "$exe has no manifest"
  wrestool -x --raw --type=24 "$a/$exe" >"$logs/$exe.manifest"
  for want in "<longPathAware[^>]*>true<" "PerMonitorV2" "<activeCodePage[^>]*>UTF-8<" \
              "supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\""; do
    grep -q "$want" "$logs/$exe.manifest" || fail "$exe's manifest lacks $want"
  done
  wrestool -x --raw --type=16 "$a/$exe" | strings -el >"$logs/$exe.version"
  grep -qx "The Varnhold desktop edition authors" "$logs/$exe.version" || fail "$exe's version names no authors"
done
for exe in "$a"/*.exe "$a"/*.com "$a"/tools/*.exe; do
  if x86_64-w64-mingw32-objdump -h "$exe" | grep -q '\.debug'; then fail "$(basename "$exe") has debug sections"; fi
  for folder in "$root" "$win" "$HOME/.cache"; do
    if grep -qaF "$folder" "$exe"; then fail "$(basename "$exe") names the build machine's $folder"; fi
  done
done
echo "resources: icon, version and manifest in varnhold.exe and varnhold.com ($(grep -c . "$logs/varnhold.exe.resources") entries); no debug sections, no build folders"

# --- the console -------------------------------------------------------------------------------
cd "$a"
version_out="$(wine_run cmd /c 'varnhold --version & echo exit=%ERRORLEVEL%')"
printf '%s\n' "$version_out" >"$logs/cmd_version.log"
[ "$version_out" = "$(printf 'varnhold %s (Varnhold: Thornmere - desktop edition)\nexit=0' \
  "$(basename "$a" | sed 's/^varnhold-//; s/-win64$//')")" ] || fail "cmd /c varnhold --version gave: $version_out"
refused_out="$(wine_run cmd /c 'varnhold --frames=x & echo exit=%ERRORLEVEL%' || true)"
printf '%s\n' "$refused_out" >"$logs/cmd_refused.log"
[ "$(printf '%s\n' "$refused_out" | head -n1 | cut -c1-18)" = "[ERROR] --frames='" ] &&
  [ "$(printf '%s\n' "$refused_out" | tail -n1)" = "exit=1" ] || fail "cmd /c varnhold --frames=x gave: $refused_out"
wine_run cmd /c 'varnhold /?' >"$logs/help_switch.log"
head -n1 "$logs/help_switch.log" | grep -q "^Usage: varnhold" || fail "varnhold /? is not the help: $(head -n3 "$logs/help_switch.log")"
echo "console: cmd /c \"varnhold --version & echo exit=%ERRORLEVEL%\" -> $(printf '%s' "$version_out" | tr '\n' '|'); a refused option -> exit=1; /? is the help"

# --- the boot pipeline from the zip's own folders ----------------------------------------------
a_dos="$(dos_name "$a")"
wine_run ./varnhold.com --help >"$logs/help.log"
grep -qxF "  boot pipeline   $a_dos\\tools\\boot_pipeline.py" "$logs/help.log" ||
  fail "--help does not find the zip's own pipeline: $(grep 'boot pipeline' "$logs/help.log")"
grep -qxF "  manifests       $a_dos\\data\\vanilla" "$logs/help.log" || fail "--help names other manifests"
if sed -n '/^Files:/,/^  manifests/p' "$logs/help.log" | grep -q '/'; then
  fail "--help mixes slashes: $(sed -n '/^Files:/,/^  manifests/p' "$logs/help.log" | grep '/')"
fi

# A patch of our own in the unpacked manifests: the cartridge's title, with the header's
# checksum made good again; the image the pipeline must write is worked out here.
mkdir -p "$a/data/vanilla/check"
expected_crc="$(python3 - "$a/varnhold_demo.sfc" "$a/data/vanilla/check/title.ips" "$a/data/vanilla/vanilla.json" <<'PY'
import json, sys, zlib
rom = bytearray(open(sys.argv[1], "rb").read())
title = b"PATCHED BY PIPELINE".ljust(21)
header = 0x7FC0  # LoROM header of the demo cartridge
rom[header:header + 21] = title
rom[header + 0x1C:header + 0x20] = b"\xff\xff\x00\x00"
checksum = sum(rom) & 0xFFFF
rom[header + 0x1C:header + 0x20] = bytes([(checksum ^ 0xFFFF) & 0xFF, (checksum ^ 0xFFFF) >> 8,
                                          checksum & 0xFF, checksum >> 8])
record = lambda offset, data: offset.to_bytes(3, "big") + len(data).to_bytes(2, "big") + data
patch = b"PATCH" + record(header, bytes(rom[header:header + 21])) + \
        record(header + 0x1C, bytes(rom[header + 0x1C:header + 0x20])) + b"EOF"
open(sys.argv[2], "wb").write(patch)
manifest = json.load(open(sys.argv[3]))
manifest["patches"] = ["check/title.ips"]
json.dump(manifest, open(sys.argv[3], "w"), indent=2)
print("%08x" % zlib.crc32(bytes(rom)))
PY
)"
stand_in_dir="$base/python"
mkdir -p "$stand_in_dir"
cp "$stand_in" "$stand_in_dir/python.exe"
with_python() {
  WINEPATH="$(dos_name "$stand_in_dir")" VH_STAND_IN_LOG="$(dos_name "$logs")\\stand_in.log" wine_run "$@"
}
with_python ./varnhold.com --headless --frames=60 --rom=varnhold_demo.sfc >"$logs/patched.log"
grep -qxF "[PASS] Headless execution completed (60 frames)." "$logs/patched.log" || fail "no pass line: $(cat "$logs/patched.log")"
grep -qF "[BootLoader] Successfully prepared ROM buffer (1572864 bytes" "$logs/patched.log" ||
  fail "the pipeline did not run from the zip: $(cat "$logs/patched.log")"
grep -qF '"PATCHED BY PIPELINE' "$logs/patched.log" ||
  fail "the program did not boot the patched image: $(grep -A1 '^Loaded' "$logs/patched.log")"
grep -qF "$(basename "$(dirname "$a")")/$(basename "$a")/tools/boot_pipeline.py" "$logs/stand_in.log" ||
  fail "the stand-in ran another script: $(cat "$logs/stand_in.log")"
grep -qxF "wrote 1572864 bytes, CRC32 $expected_crc" "$logs/stand_in.log" ||
  fail "the patched image's checksum is not $expected_crc: $(cat "$logs/stand_in.log")"
echo "pipeline: found in the zip's own tools\\, run with a Python (stand-in $(basename "$stand_in") -> python3), the patch applied (CRC32 $expected_crc), the patched title booted"

wine_run ./varnhold.com --headless --frames=60 --rom=varnhold_demo.sfc >"$logs/no_python.log"
grep -qxF "[PASS] Headless execution completed (60 frames)." "$logs/no_python.log" || fail "no pass line without Python"
grep -qF "[BootLoader] Boot pipeline not run: no Python 3" "$logs/no_python.log" ||
  fail "without Python the program did not say so: $(cat "$logs/no_python.log")"
echo "no Python: \"$(grep -F '[BootLoader] Boot pipeline not run' "$logs/no_python.log")\""
if [ -n "$linux" ]; then
  cmake --build "$linux" --target wine_windowed_check >/dev/null
  VH_WIN_EXE="$a/varnhold.exe" VH_WIN_PREFIX="$WINEPREFIX" "$linux/tests/wine_windowed_check" \
    --gtest_filter='*MissingPython*:*LauncherEquals*' --gtest_brief=1 >"$logs/window.log" 2>&1 ||
    fail "the unpacked program's window: $(cat "$logs/window.log")"
  echo "window: the launcher equals the Linux golden image; without Python \"BOOT PIPELINE DID NOT RUN\" with the reason over the game (pictures: $linux/test_artifacts/wine_windowed/)"
fi

# --- a read-only program folder ----------------------------------------------------------------
b="$(unpack "$base/Program Files/Varnhold Тест")"
chmod -R a-w "$b"
before="$(cd "$b" && find . -printf '%p %s %T@\n' | sort)"
mkdir -p "$base/work"
cd "$base/work"
: >"$logs/stand_in.log"
with_python "$b/varnhold.com" --headless --frames=60 --rom="$(dos_name "$b")\\varnhold_demo.sfc" \
  --save-state=slot.ss0 >"$logs/read_only.log"
grep -qxF "[PASS] Headless execution completed (60 frames)." "$logs/read_only.log" || fail "read-only folder: $(cat "$logs/read_only.log")"
grep -qF "[BootLoader] Successfully prepared ROM buffer" "$logs/read_only.log" || fail "read-only folder: the pipeline did not run"
grep -qF "Program Files/Varnhold Тест/" "$logs/stand_in.log" || fail "read-only folder: the stand-in ran another script"
[ -s slot.ss0 ] || fail "read-only folder: no slot written in the working folder"
after="$(cd "$b" && find . -printf '%p %s %T@\n' | sort)"
[ "$before" = "$after" ] || fail "the program wrote into its own folder: $(diff <(echo "$before") <(echo "$after") | head)"
echo "read-only \"Program Files\" folder: pass line, the pipeline run from it, nothing written into it"

# --- the file browser across drives ------------------------------------------------------------
# A drive D: holding a non-ASCII folder and cartridge, reached from C:\ through the drives.
mkdir -p "$base/drive d/Спасибо テスト"
echo x >"$base/drive d/ёлка.sfc"
wineserver -k 2>/dev/null || true
ln -s "$base/drive d" "$WINEPREFIX/dosdevices/d:"
(cd "$win/tests" && VH_TEST_DRIVE=D: VH_TEST_DRIVE_NAME="Спасибо テスト" \
  "$root/scripts/wine_run.sh" "$WINEPREFIX" ./file_browser_test.exe --gtest_filter='*Drive*' 2>&1 | tr -d '\r') >"$logs/drives.log" ||
  fail "the browser across drives: $(cat "$logs/drives.log")"
grep -q "^\[       OK \] FileBrowser.AnotherDriveIsReachedFromTheDrives" "$logs/drives.log" ||
  fail "the browser did not reach D:: $(cat "$logs/drives.log")"
rm -f "$WINEPREFIX/dosdevices/d:"
wineserver -k 2>/dev/null || true
echo "browser: above C:\ the drives, D: reached and \"Спасибо テスト\" listed there"

# --- a message box where no console shows the error ----------------------------------------------
c="$base/no sdl"
cp -r "$a" "$c"
rm "$c/SDL2.dll"
vh_start_xvfb "$base" || fail "Xvfb did not start"
# Double-clicked, the game and its console face alike (Explorer hides the extensions, so
# either may be taken).
for exe in varnhold.exe varnhold.com; do
  "$root/scripts/wine_run.sh" "$WINEPREFIX" rundll32.exe shell32.dll,ShellExec_RunDLL "$(dos_name "$c")\\$exe" >/dev/null 2>&1 &
  box=""
  for _ in $(seq 1 300); do
    box="$(xdotool search --name '^Varnhold: Thornmere$' 2>/dev/null | head -n1 || true)"
    [ -n "$box" ] && break
    sleep 0.2
  done
  [ -n "$box" ] || fail "$exe started without SDL2.dll and without a console: no message box appeared"
  geometry="$(xdotool getwindowgeometry "$box" | sed -n 's/.*Geometry: //p')"
  xdotool key --window "$box" Return >/dev/null 2>&1 || true
  for _ in $(seq 1 50); do
    [ -z "$(xdotool search --name '^Varnhold: Thornmere$' 2>/dev/null || true)" ] && break
    sleep 0.2
  done
  echo "message box: $exe started as Explorer starts it without SDL2.dll, a box \"Varnhold: Thornmere\" ($geometry) appears"
done
echo "package: unpacked into \"$(basename "$(dirname "$a")")\" and a read-only \"Program Files\" folder, every check passed"
