#!/usr/bin/env bash
# Builds and runs every test: the Release build's suites; the same suites again under
# AddressSanitizer and UndefinedBehaviorSanitizer; the Windows build's suites and its program
# under Wine; the native proof slice; a short run of every fuzzer; a soak.
# Each step's line gives the seconds since the start.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
jobs="$(nproc)"
step() { echo "== test.sh: $* (at ${SECONDS} s)"; }

step "Packages"
vh_ensure_packages "${vh_build_packages[@]}"
# The Windows cross compiler, Wine and clang are fetched and unpacked while the Release build
# compiles.
mkdir -p build
vh_ensure_packages "${vh_windows_packages[@]}" "${vh_fuzz_packages[@]}" >build/later_packages.log 2>&1 &
later_packages=$!

step "Release build"
scripts/setup.sh build -DCMAKE_BUILD_TYPE=Release
step "Release suites"
ctest --test-dir build --output-on-failure -j"$jobs"

# -O1 with line tables only: half the compile time of -O2 -g, and the sanitizers' reports
# still name file and line.
step "Sanitizer build"
scripts/setup.sh build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVH_SANITIZE=ON -DVH_BUILD_BENCH=OFF \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
step "Sanitizer suites"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"

# The Windows slice is mostly one core's work (configure steps, programs under Wine), as are
# the proof slice's lockstep runs and the fuzzers: it runs beside them and the soak, its
# output kept in build-win64-ci/windows_ci.log and shown when it ends.
step "Windows build and its suites under Wine (beside the next three steps)"
wait "$later_packages" || { cat build/later_packages.log >&2; exit 1; }
mkdir -p build-win64-ci
VH_HOST_BUILD="$PWD/build" scripts/windows_ci.sh build-win64-ci >build-win64-ci/windows_ci.log 2>&1 &
windows=$!
trap 'kill "$windows" 2>/dev/null || true' EXIT

# Native routines on two conformance programs: profiled, translated, built and verified in
# lockstep to their final screens (the whole set: scripts/native_conformance_proof.sh).
step "Native proof slice"
scripts/native_conformance_proof.sh CPUTest/CPU/ADC HelloWorld

# Every libFuzzer target of tests/fuzz for a few seconds (VH_FUZZ_SECONDS, default 10; the
# long runs are scripts/fuzz.sh's), then a short soak of random and mutated images (each
# exits non-zero on a finding).
step "Fuzzers"
for target in tests/fuzz/*.cpp; do
  scripts/fuzz.sh "$(basename "$target" .cpp)" "${VH_FUZZ_SECONDS:-10}"
done
step "Soak"
scripts/soak.sh 200

step "Windows slice"
if wait "$windows"; then
  grep -E '^(== windows|[0-9]+% tests passed|varnhold.exe|boot pipeline|slots)' build-win64-ci/windows_ci.log
else
  cat build-win64-ci/windows_ci.log
  echo "The Windows slice failed (build-win64-ci/windows_ci.log)" >&2
  exit 1
fi
trap - EXIT
step "All passed"
