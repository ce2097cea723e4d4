#!/usr/bin/env bash
# Soak: boots COUNT random and mutated cartridge images (default 10,000) for 300 frames
# each with random pad input, in the AddressSanitizer + UndefinedBehaviorSanitizer build
# (build-asan, configured as scripts/test.sh does), each under a time limit. Fails on a
# crash, a hang or a sanitizer report, naming the image and keeping it.
#
#   scripts/soak.sh [COUNT] [SEED]     (SOAK_FRAMES, SOAK_LIMIT override 300 frames, 60 s;
#                                       SOAK_JOBS the processes sharing the images, default
#                                       one per core)
#
# Image I of a seed is the same whichever process boots it; a failing one is made again
# alone with `build-asan/tests/vh_soak --seed=SEED --first=I --count=1`.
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
jobs=${SOAK_JOBS:-$(nproc)}
[ "$jobs" -ge 1 ] || jobs=1
[ "$jobs" -le "$count" ] || jobs=$(( count > 0 ? count : 1 ))
start=$(date +%s)
pids=()
for (( j = 0; j < jobs; j++ )); do
  first=$(( count * j / jobs ))
  n=$(( count * (j + 1) / jobs - first ))
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/tests/vh_soak" --seed="$seed" --first="$first" --count="$n" --frames="$frames" \
    --limit="$limit" --keep="$build/soak_image_$j.sfc" > "$build/soak_$j.log" 2>&1 &
  pids+=($!)
done
failed=0
for (( j = 0; j < jobs; j++ )); do
  status=0
  wait "${pids[$j]}" || status=$?
  log=$build/soak_$j.log
  if [ "$status" -ne 0 ] || grep -qE "runtime error|ERROR: AddressSanitizer|ERROR: LeakSanitizer" "$log"; then
    grep -E "soak:|runtime error|ERROR|SUMMARY" "$log" | tail -20 || true
    echo "soak: FAILED (exit $status); the image is kept in $build/soak_image_$j.sfc (log: $log)"
    failed=1
  else
    tail -1 "$log"
  fi
done
elapsed=$(( $(date +%s) - start ))
[ "$failed" -eq 0 ] || { echo "soak: FAILED after ${elapsed}s"; exit 1; }
echo "soak: $count images in ${elapsed}s, $jobs processes"
