#!/usr/bin/env bash
# Builds and runs every test: once in a Release build, once under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="$(nproc)"
scripts/setup.sh build -DCMAKE_BUILD_TYPE=Release
ctest --test-dir build --output-on-failure -j"$jobs"
# -O1 with line tables only: half the compile time of -O2 -g, and the sanitizers' reports
# still name file and line.
scripts/setup.sh build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVH_SANITIZE=ON -DVH_BUILD_BENCH=OFF \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"
# Native routines on two conformance programs: profiled, translated, built and verified in
# lockstep to their final screens (the whole set: scripts/native_conformance_proof.sh).
scripts/native_conformance_proof.sh CPUTest/CPU/ADC HelloWorld
# Every libFuzzer target of tests/fuzz for 30 s, then a short soak of random and mutated
# images (each exits non-zero on a finding).
for target in tests/fuzz/*.cpp; do
  scripts/fuzz.sh "$(basename "$target" .cpp)" 30
done
scripts/soak.sh 200
