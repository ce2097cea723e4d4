#!/usr/bin/env bash
# Longer translator fuzzing than the test suite's one seeded batch: for each seed, a
# cartridge of random routines is generated, translated and compiled, and every routine
# is run natively and on the CPU core from random states in all four width states.
#
#   scripts/fuzz_translator.sh [FIRST_SEED] [SEEDS] [ROUTINES_PER_SEED]
#
# Defaults: seeds 1000-1019, 200 routines each. Uses its own build directory
# (build-fuzz); stops at the first seed with a difference, leaving its fuzz.s there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
first=${1:-1000}
seeds=${2:-20}
routines=${3:-200}
build=$root/build-fuzz
proved=0
for ((seed = first; seed < first + seeds; seed++)); do
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVH_BUILD_BENCH=OFF \
        -DVH_FUZZ_SEED=$seed -DVH_FUZZ_ROUTINES=$routines > /dev/null
  cmake --build "$build" --target translator_fuzz_test > "$build/fuzz_build.log" 2>&1 ||
    { echo "seed $seed: build failed, see $build/fuzz_build.log"; exit 1; }
  if ! out=$("$build/tests/translator_fuzz_test" 2>&1); then
    echo "$out" | grep -E "Which is|routine \\$" || true
    echo "seed $seed: DIFFERENCE (source: $build/fuzz/fuzz.s)"
    exit 1
  fi
  n=$(echo "$out" | sed -n 's/^fuzz: \([0-9]*\) random routines.*/\1/p')
  proved=$((proved + n))
  echo "seed $seed: $n routines equal"
done
echo "fuzz: $proved routines proved equal over $seeds seeds"
