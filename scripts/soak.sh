#!/usr/bin/env bash
# Soak: boots COUNT random and mutated cartridge images (default 10,000) for 300 frames
# each with random pad input, in the AddressSanitizer + UndefinedBehaviorSanitizer build
# (build-asan, configured as scripts/test.sh does), each under a time limit. Fails on a
# crash, a hang or a sanitizer report, naming the image and keeping it.
#
#   scripts/soak.sh [COUNT] [SEED]     (SOAK_FRAMES, SOAK_LIMIT override 300 frames, 60 s)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
count=${1:-10000}
seed=${2:-1}
frames=${SOAK_FRAMES:-300}
limit=${SOAK_LIMIT:-60}
build=$root/build-asan
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVH_SANITIZE=ON \
    -DVH_BUILD_BENCH=OFF "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" >/dev/null
fi
cmake --build "$build" --target vh_soak > "$build/soak_build.log" 2>&1 ||
  { tail -30 "$build/soak_build.log"; echo "soak: build failed" >&2; exit 1; }
keep=$build/soak_image.sfc
log=$build/soak.log
start=$(date +%s)
status=0
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$build/tests/vh_soak" --seed="$seed" --count="$count" --frames="$frames" --limit="$limit" \
  --keep="$keep" > "$log" 2>&1 || status=$?
elapsed=$(( $(date +%s) - start ))
if [ "$status" -ne 0 ] || grep -qE "runtime error|ERROR: AddressSanitizer|ERROR: LeakSanitizer" "$log"; then
  grep -E "soak:|runtime error|ERROR|SUMMARY" "$log" | head -20 || true
  echo "soak: FAILED (exit $status) after ${elapsed}s; the image is kept in $keep (log: $log)"
  exit 1
fi
tail -1 "$log"
echo "soak: $count images in ${elapsed}s"
