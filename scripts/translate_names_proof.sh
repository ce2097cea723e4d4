#!/usr/bin/env bash
# A cartridge's file name is data, never a command: scripts/translate_cartridge.sh is run
# whole (configure, profile, translate, build) on a copy of the demo cartridge whose name
# holds every character a shell, CMake or Ninja gives a meaning to (` $( ) | ; & < > * ? [ ]
# tab, space, both quotes, a backslash), with VH_CART_PADS holding some too. Each command the
# characters could form would create a marker file; the proof fails when one appears, when
# the script fails, or when the program it reports is not there.
#
#   scripts/translate_names_proof.sh [BUILD_DIR]
#
# BUILD_DIR: the translation's build folder (default build-names-proof; reused, so a second
# run only compiles the translated code). The first run builds the program once (minutes;
# ccache helps), later ones take about a minute.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-names-proof}
demo=${VH_DEMO_ROM:-$root/build/demo/varnhold_demo.sfc}
if [ ! -f "$demo" ]; then
  echo "translate_names_proof: no demo cartridge at $demo (build it first, or set VH_DEMO_ROM)" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
# Markers: a command formed from the name would create VHMARK<n> in whatever folder it ran in
# (a file name cannot hold a "/"); they are looked for in every folder a step runs in.
marks() { find "$work" "$build" "$root" -maxdepth 3 -name 'VHMARK*' 2>/dev/null | head; }
no_marks() {
  local made
  made=$(marks)
  if [ -n "$made" ]; then
    echo "translate_names_proof: FAILED: commands ran from the name: $made" >&2
    exit 1
  fi
}
tab=$'\t'
name="game \`touch VHMARK1\` \$(touch VHMARK2) |touch VHMARK3; touch VHMARK4 & touch VHMARK5${tab}<x>*?[a] 'q' \"d\" \\b \$\$ \$VHM.sfc"
folder="$work/dl \$(touch VHMARK6);"
mkdir -p -- "$folder"
cp -- "$demo" "$folder/$name"
cd "$work"

status=0
out=$(VH_CART_BUILD="$build" VH_CART_TARGETS="varnhold" VH_CART_PADS="--pad=80@10 --pad=0@20;touch VHMARK7" \
  "$root/scripts/translate_cartridge.sh" "$folder/$name" 120 2>"$work/stderr") || status=$?
no_marks
# VH_CART_PADS with a ";" is handed to vh-probe as one argument, which refuses it: the run
# above stops there. The same run without it must build the program.
if [ "$status" -eq 0 ]; then
  echo "translate_names_proof: FAILED: a probe argument holding ';' was accepted" >&2
  exit 1
fi
out=$(VH_CART_BUILD="$build" VH_CART_TARGETS="varnhold" VH_CART_PADS="--pad=80@10  --pad=0@20" \
  "$root/scripts/translate_cartridge.sh" "$folder/$name" 120 2>"$work/stderr") ||
  { tail -20 "$work/stderr" >&2; echo "translate_names_proof: FAILED: the script failed" >&2; exit 1; }
no_marks
program=$(printf '%s\n' "$out" | tail -1)
if [ ! -x "$program" ]; then
  echo "translate_names_proof: FAILED: no program at the path printed: $program" >&2
  exit 1
fi
"$program" --headless --frames=30 "$folder/$name" >/dev/null
echo "translate_names_proof: no command ran from the name; built $program and ran it on the image"
