#!/usr/bin/env bash
# Longer translator fuzzing than the test suite's one seeded batch: for each seed, a
# cartridge of random routines is generated, translated and compiled, and every routine
# is run natively and on the CPU core from random states in all four width states (and in
# emulation mode for the routines written for it).
#
#   scripts/fuzz_translator.sh [--seeds FIRST-LAST] [--routines N] [--build DIR]
#                              [--cxx COMPILER] [--opt FLAGS]
#   scripts/fuzz_translator.sh [FIRST_SEED] [SEEDS] [ROUTINES_PER_SEED]   (older form)
#
# Defaults: seeds 1000-1019, 200 routines each, build directory build-fuzz, the default
# compiler, and the translated routines compiled like the rest of the Release build.
# Compiling them dominates a long run: --cxx clang++ --opt -O0 is several times faster
# (the generated code means the same at any optimisation level). Stops at the first seed
# with a difference, leaving its fuzz.s in the build directory. The last line gives the
# number of routines proved equal and the seed range.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
first=1000
last=1019
routines=200
build=$root/build-fuzz
positional=()
while (($#)); do
  case $1 in
    --seeds=*) range=${1#--seeds=} ;;
    --seeds) range=$2; shift ;;
    --routines=*) routines=${1#--routines=} ;;
    --routines) routines=$2; shift ;;
    --cxx=*) cxx=${1#--cxx=} ;;
    --cxx) cxx=$2; shift ;;
    --opt=*) opt=${1#--opt=} ;;
    --opt) opt=$2; shift ;;
    --build=*) build=${1#--build=} ;;
    --build) build=$2; shift ;;
    -h|--help) sed -n '2,17p' "$0"; exit 0 ;;
    -*) echo "fuzz_translator.sh: unknown option $1" >&2; exit 2 ;;
    *) positional+=("$1") ;;
  esac
  shift
done
if [[ -n ${range:-} ]]; then
  if [[ ! $range =~ ^([0-9]+)(-([0-9]+))?$ ]]; then
    echo "fuzz_translator.sh: --seeds takes FIRST-LAST or one seed, not \"$range\"" >&2
    exit 2
  fi
  first=${BASH_REMATCH[1]}
  last=${BASH_REMATCH[3]:-$first}
elif ((${#positional[@]})); then
  first=${positional[0]}
  last=$((first + ${positional[1]:-20} - 1))
  routines=${positional[2]:-$routines}
fi
if ((last < first)); then
  echo "fuzz_translator.sh: empty seed range $first-$last" >&2
  exit 2
fi
options=(-DVH_FUZZ_OPT="${opt:-}")
if command -v ccache > /dev/null; then
  options+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
if [[ -n ${cxx:-} ]]; then
  options+=(-DCMAKE_CXX_COMPILER="$cxx")
fi
mkdir -p "$build"
proved=0
for ((seed = first; seed <= last; seed++)); do
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVH_BUILD_BENCH=OFF "${options[@]}" \
        -DVH_FUZZ_SEED=$seed -DVH_FUZZ_ROUTINES=$routines > "$build/fuzz_configure.log" 2>&1 ||
    { echo "seed $seed: configuration failed, see $build/fuzz_configure.log"; exit 1; }
  cmake --build "$build" --target translator_fuzz_test > "$build/fuzz_build.log" 2>&1 ||
    { echo "seed $seed: build failed, see $build/fuzz_build.log"; exit 1; }
  # A native routine that never returns (the CPU core gives up after its operation cap)
  # would hang the run: each seed's test has an hour.
  if ! out=$(timeout 3600 "$build/tests/translator_fuzz_test" 2>&1); then
    echo "$out" | grep -E "Which is|routine \\$" || true
    echo "seed $seed: DIFFERENCE or no end (source: $build/fuzz/fuzz.s)"
    exit 1
  fi
  n=$(echo "$out" | sed -n 's/^fuzz: \([0-9]*\) random routines.*/\1/p')
  proved=$((proved + n))
  echo "seed $seed: $n routines equal"
done
echo "fuzz: $proved routines proved equal over seeds $first-$last"
