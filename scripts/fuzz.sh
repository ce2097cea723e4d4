#!/usr/bin/env bash
# Runs one libFuzzer target of tests/fuzz for a while:
#
#   scripts/fuzz.sh TARGET SECONDS [extra libFuzzer options...]
#
# (`-runs=N` among the options ends the run after N executions if that comes first.)
#
# TARGET is a file name under tests/fuzz without .cpp (rom_fuzz, state_fuzz, load_fuzz, ini_fuzz,
# keymap_fuzz, sram_fuzz, slot_fuzz, replay_fuzz, boot_readback_fuzz, translator_fuzz).
# Builds what it needs with clang, the fuzzer's coverage and AddressSanitizer + UndefinedBehaviorSanitizer in its own build
# folder (build-libfuzz), starts from the seed corpus the build writes, keeps what it
# finds in build-libfuzz/corpus/TARGET, and exits non-zero on a finding (its input is
# left in build-libfuzz/findings/). The last line gives the executions made.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/packages.sh"
target=${1:?usage: scripts/fuzz.sh TARGET SECONDS}
seconds=${2:?usage: scripts/fuzz.sh TARGET SECONDS}
shift 2
if [ ! -f "$root/tests/fuzz/$target.cpp" ]; then
  echo "fuzz: no target tests/fuzz/$target.cpp" >&2
  exit 2
fi

# clang and its fuzzer runtime come from Debian's packages.
vh_ensure_packages "${vh_fuzz_packages[@]}"

build=$root/build-libfuzz
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1" \
    -DVH_SANITIZE=ON -DVH_FUZZ=ON -DVH_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
fi
cmake --build "$build" --target "$target" > "$build/fuzz_build_$target.log" 2>&1 ||
  { tail -30 "$build/fuzz_build_$target.log"; echo "fuzz: build of $target failed" >&2; exit 1; }

corpus=$build/corpus/$target
mkdir -p "$corpus" "$build/findings"
log=$build/fuzz_$target.log
status=0
start=$(date +%s)
# -close_fd_mask=3: the targets' own output is noise; the fuzzer keeps its report.
# A run longer than 20 s is a hang; 2 GiB a leak of memory.
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$build/tests/fuzz/$target" "$corpus" "$build/fuzz-seeds/$target" \
  -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -close_fd_mask=3 -print_final_stats=1 \
  -artifact_prefix="$build/findings/$target-" "$@" > "$log" 2>&1 || status=$?
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
# With -fork=N the jobs' total is on the last status line ("#N: cov: ...").
[ -n "$runs" ] || runs=$(sed -n 's/^#\([0-9]*\): cov:.*/\1/p' "$log" | tail -1)
elapsed=$(( $(date +%s) - start ))
if [ "$status" -ne 0 ]; then
  grep -E "ERROR|runtime error|SUMMARY|Test unit written|deadly signal|timeout" "$log" | head -20 || true
  echo "fuzz: $target: FINDING after ${runs:-?} executions (log: $log)"
  exit 1
fi
echo "fuzz: $target: ${runs:-0} executions in ${elapsed}s, no finding"
