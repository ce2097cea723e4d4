#!/usr/bin/env bash
# The long lockstep proof of the event-driven stepping: the demo cartridge for
# thousands of frames, every conformance program until its final screen (the
# slowest, the SPC700 groups, need about 1,700 frames), and the
# timing fixtures for longer, each against the reference stepping frame by frame
# (save state, audio samples, picture). Frame counts can be overridden:
#   DEMO_FRAMES=6000 CONFORMANCE_FRAMES=1800 FIXTURE_FRAMES=2000 NATIVE_FRAMES=3000 \
#     scripts/stepping_proof.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"
if [ ! -d "$build" ]; then
  scripts/setup.sh "$build" -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" --target stepping_test -j"$(nproc)"
export VH_STEPPING_DEMO_FRAMES="${DEMO_FRAMES:-6000}"
export VH_STEPPING_CONFORMANCE_FRAMES="${CONFORMANCE_FRAMES:-1800}"
export VH_STEPPING_FIXTURE_FRAMES="${FIXTURE_FRAMES:-2000}"
export VH_STEPPING_NATIVE_FRAMES="${NATIVE_FRAMES:-3000}"
echo "demo ${VH_STEPPING_DEMO_FRAMES} frames, conformance ${VH_STEPPING_CONFORMANCE_FRAMES} frames each," \
     "fixtures ${VH_STEPPING_FIXTURE_FRAMES} frames, native ${VH_STEPPING_NATIVE_FRAMES} frames"
start=$(date +%s)
set +e
"$build/tests/stepping_test" --gtest_filter='SteppingLockstep.*:ApuAccrual.*' >"$build/stepping_proof.log" 2>&1
status=$?
set -e
grep -E '^\[ *(OK|FAILED|PASSED|SKIPPED) *\]|Failure|frame [0-9]+:' "$build/stepping_proof.log"
echo "elapsed $(( $(date +%s) - start )) s"
exit "$status"
