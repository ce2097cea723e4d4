#!/usr/bin/env bash
# The Windows part of a CI run, sized to fit its time from a clean clone with nothing cached:
#   scripts/windows_ci.sh [-jN | --jobs=N] [build-dir]        (default: build-win64-ci)
# 1. installs MinGW-w64 and Wine (Debian packages) when missing;
# 2. builds zlib, libpng, zstd and GoogleTest for Windows from Debian's source packages, and
#    only SDL2's headers: the headless program and the suites never open SDL2.dll;
# 3. cross builds the console core, its suites (CPU, PPU, DMA, APU, DSP, coprocessors, save
#    states, stepping), the platform layer's and the file browser's, and the programs;
# 4. runs those suites under Wine;
# 5. runs varnhold.exe headless for 600 frames on the demo cartridge in a non-ASCII folder:
#    the pass line, its final save state byte-identical to the Linux program's, and slots
#    loading across the two.
# The Linux program and translator come from VH_HOST_BUILD (default: build, which
# scripts/test.sh has just built). The full Windows build with SDL2, the windowed checks and
# the zip are scripts/build_windows.sh's.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
source scripts/packages.sh
source scripts/jobs.sh
source scripts/cross_build.sh
vh_parse_jobs "$@"
build="${args[0]:-build-win64-ci}"
mkdir -p "$build"
build="$(cd "$build" && pwd)"
host="${VH_HOST_BUILD:-$root/build}"
cache="${VH_WIN64_CACHE:-$HOME/.cache/varnhold-win64}"
start=$SECONDS
step() { echo "== windows: $* ($((SECONDS - start)) s)"; }

step "Packages"
vh_ensure_packages "${vh_windows_packages[@]}" cmake ninja-build pkg-config cc65 nlohmann-json3-dev

step "Windows libraries (SDL2 headers only)"
prefix="$(scripts/build_windows_libs.sh "$cache" --sdl-headers | tail -n1)"

step "Linux translator and reference program ($host)"
[ -f "$host/build.ninja" ] || cmake -S . -B "$host" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVH_BUILD_BENCH=OFF >/dev/null
cmake --build "$host" --target vh-translate vh-package-data varnhold -j"$jobs" >/dev/null

step "Cross build"
vh_cross_configure "$build" "$host" "$prefix"
cmake --build "$build" -j"$jobs" >"$build/build.log" 2>&1 || { tail -n 40 "$build/build.log" >&2; exit 1; }

step "Suites under Wine"
ctest --test-dir "$build" --output-on-failure -j"$jobs"

step "Demo cartridge under Wine"
scripts/wine_check_demo.sh "$build" "$host"
step "done"
