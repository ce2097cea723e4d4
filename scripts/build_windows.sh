#!/usr/bin/env bash
# The Windows x86-64 build, tested under Wine, in one command:
#   scripts/build_windows.sh [-jN | --jobs=N] [build-dir]        (default: build-win64)
# 1. installs the Debian packages it needs (MinGW-w64, Wine, the host build's tools);
# 2. builds SDL2, zlib, libpng, zstd and GoogleTest for Windows from Debian's source
#    packages into a cached prefix (VH_WIN64_CACHE, default ~/.cache/varnhold-win64);
# 3. builds the translator and the program for this machine (<build-dir>/host): the
#    translator turns the cartridge into C++ for the Windows build, the program is the
#    reference the Windows one is compared with;
# 4. cross builds the programs (varnhold.exe, its console face varnhold.com, the tools, with
#    their icon, version information and manifest) and the console core's test suites as
#    .exe files;
# 5. runs the suites under Wine (headless, private prefix <build-dir>/wineprefix);
# 6. checks varnhold.exe on the demo cartridge: the pass line, its final save state equal to
#    the Linux program's byte for byte, and slots crossing between the two both ways; in a
#    window on an Xvfb display: the launcher equal to the Linux golden image, a short run's
#    slot and battery file;
# 7. packs varnhold-<version>-win64.zip with CPack, checks it unpacked as a player has it
#    (scripts/wine_check_package.sh: far from the build tree, a read-only folder, the boot
#    pipeline from the zip's own folders, cmd, the message box, drives in the browser), and
#    prints its path as the last line.
# VH_WIN_SKIP_TESTS=1 skips 5 and 6; VH_SHARED_DIR names the folder with the conformance data
# when it is not ../shared beside the checkout.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
source scripts/packages.sh
source scripts/jobs.sh
source scripts/cross_build.sh
vh_parse_jobs "$@"
build="${args[0]:-build-win64}"
mkdir -p "$build"
build="$(cd "$build" && pwd)"
# VH_HOST_BUILD: an existing Linux build folder to take the translator and program from.
host="${VH_HOST_BUILD:-$build/host}"
cache="${VH_WIN64_CACHE:-$HOME/.cache/varnhold-win64}"
step() { echo "== $* ($(date +%H:%M:%S))"; }

step "Packages"
vh_ensure_packages "${vh_build_packages[@]}" "${vh_windows_packages[@]}" devscripts icoutils

step "Windows libraries"
prefix="$(scripts/build_windows_libs.sh "$cache" | tail -n1)"

step "Host translator and reference program"
if [ -z "${VH_HOST_BUILD:-}" ]; then
  cmake -S . -B "$host" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVH_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$host" --target vh-translate vh-package-data varnhold -j"$jobs"

step "Cross build"
vh_cross_configure "$build" "$host" "$prefix"
cmake --build "$build" -j"$jobs"
cp -f "$prefix/bin/SDL2.dll" "$build/"

if [ "${VH_WIN_SKIP_TESTS:-0}" != 1 ]; then
  step "Test suites under Wine"
  ctest --test-dir "$build" --output-on-failure -j"$jobs"
  step "Demo cartridge under Wine"
  scripts/wine_check_demo.sh "$build" "$host"
  step "Windowed under Wine"
  scripts/wine_check_windowed.sh "$build" "$host"
fi

step "Package"
(cd "$build" && cpack -G ZIP >/dev/null)
zip="$(ls "$build"/package/varnhold-[0-9]*-win64.zip)"
if [ "${VH_WIN_SKIP_TESTS:-0}" != 1 ]; then
  step "The package, unpacked elsewhere"
  scripts/wine_check_package.sh "$build" "$zip" "$host"
fi
echo "$zip"
