#!/usr/bin/env bash
# The verify against the console sees a fault in the time of one instruction: a copy of
# the source tree gets one internal cycle more in the translated rendering of one opcode
# (default $A9, LDA immediate), the shell is built from it, and `varnhold --verify` runs
# the demo; the proof holds when the verify reports a difference (exit 1) within FRAMES
# frames (default 10). The tree itself is not touched.
#
#   scripts/native_time_fault_proof.sh [OPCODE_HEX] [FRAMES]
#
# Environment: FAULT_BUILD (default /tmp/vh-time-fault), where the copy and its build go.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
op=${1:-A9}
frames=${2:-10}
work=${FAULT_BUILD:-/tmp/vh-time-fault}
case "$op" in [0-9A-Fa-f][0-9A-Fa-f]) ;; *) echo "native_time_fault_proof: OPCODE_HEX is two hex digits" >&2; exit 2 ;; esac
mkdir -p "$work/src"
# The tree as it is now, without build folders; its files take the time of the copy, so a
# build folder left by an earlier run rebuilds what changed since.
(cd "$root" && tar --exclude='./build*' --exclude='./.git' -cf - .) | (cd "$work/src" && tar -xmf -)
emit="$work/src/tools/translator/emit.cpp"
python3 - "$emit" "$op" <<'PY'
import sys
path, op = sys.argv[1], int(sys.argv[2], 16)
s = open(path).read()
anchor = '  const std::string opFetch = fetch(n, 0);\n'
if anchor not in s:
    sys.exit("native_time_fault_proof: the rendering's opcode fetch was not found")
s = s.replace(anchor, anchor.replace('fetch(n, 0);', 'fetch(n, 0) + (op == 0x%02X ? "nt_idle(); " : "");' % op), 1)
open(path, 'w').write(s)
PY
"$work/src/scripts/setup.sh" "$work/build" -DCMAKE_BUILD_TYPE=Release >"$work/setup.log" 2>&1
cmake --build "$work/build" --target varnhold >"$work/build.log" 2>&1
set +e
"$work/build/varnhold" --headless --verify="$frames" "$work/build/demo/varnhold_demo.sfc" >"$work/verify.log" 2>&1
status=$?
set -e
grep -E '^\[VERIFY\]' "$work/verify.log" || true
if [ $status -eq 1 ] && grep -q '^\[VERIFY\] difference in frame' "$work/verify.log"; then
  echo "native_time_fault_proof: one more cycle for opcode \$$op is seen within $frames frames"
  exit 0
fi
echo "native_time_fault_proof: the planted fault for opcode \$$op was not seen (verify exit $status)" >&2
exit 1
