#!/usr/bin/env bash
# Native routines on code nobody here wrote: every conformance program is profiled for
# PROFILE_FRAMES frames, every routine it reached is translated, the tools are built with
# them, and the program runs LOCKSTEP_FRAMES frames (to its final screen) in lockstep
# with the plain console (the whole machine compared after every frame); its last picture is
# compared with the reference, with and without the native routines, and vh-capture's last
# picture natively with the interpreted one. Prints one table row per program and exits 1
# when a program differed from the console, lost pixels through its native routines,
# captured another picture natively, or could not be built.
#
#   scripts/native_conformance_proof.sh [PATTERN ...]
#
# PATTERNs select programs whose path below the conformance folder contains one of them
# (CI runs a slice: "CPUTest/CPU/ADC HelloWorld"); without any, every program runs.
# Environment: PROFILE_FRAMES (600), LOCKSTEP_FRAMES (1800), PROOF_BUILD (build-proof: one
# build folder reused by every program, so each only compiles its translated code and links),
# VH_CART_TIMEOUT (seconds per translation and build, 900), VH_SHARED_DIR.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
roms="${VH_SHARED_DIR:-$root/../shared}/conformance/roms"
profile=${PROFILE_FRAMES:-600}
frames=${LOCKSTEP_FRAMES:-1800}
build=${PROOF_BUILD:-$root/build-proof}
export VH_CART_TIMEOUT=${VH_CART_TIMEOUT:-900}
if [ ! -d "$roms" ]; then
  echo "native_conformance_proof: no conformance programs at $roms: skipped"
  exit 0
fi
mkdir -p "$build/logs"

programs=()
while IFS= read -r rom; do
  rel=${rom#"$roms"/}
  if [ $# -eq 0 ]; then
    programs+=("$rel")
  else
    for p in "$@"; do
      case "$rel" in *"$p"*) programs+=("$rel"); break ;; esac
    done
  fi
done < <(find "$roms" -name '*.sfc' | sort)
if [ ${#programs[@]} -eq 0 ]; then
  echo "native_conformance_proof: no program matches $*" >&2
  exit 1
fi

start=$(date +%s)
failed=0
printf '%-20s %5s %6s %-44s %6s %-11s %s\n' program found native "left to the interpreter (reasons)" frames \
  lockstep "picture: native / interpreted only / 57344"
for rel in "${programs[@]}"; do
  rom="$roms/$rel"
  ref="${rom%.sfc}.png"
  name=$(basename "${rel%.sfc}")
  log="$build/logs/$name"
  VH_CART_BUILD="$build" VH_CART_TARGETS="varnhold vh-probe vh-capture" \
    "$root/scripts/translate_cartridge.sh" "$rom" "$profile" >"$log.translate" 2>&1
  built=$?
  # Routines found: every JSR/JSL target reached. Those not in the catalogue were left out
  # by the probe, those not translated by the translator; one reason per routine.
  entries=$(grep -cE '^\$' "$build/catalogue.txt" 2>/dev/null)
  leftout=$(grep -cE '^# left out ' "$build/catalogue.txt" 2>/dev/null)
  found=$((${entries:-0} + ${leftout:-0}))
  cp "$build/catalogue.txt" "$log.catalogue" 2>/dev/null
  native=$(sed -nE 's/^vh-translate: ([0-9]+) of [0-9]+ routines translated.*/\1/p' "$log.translate" | tail -1)
  reasons=$({
    sed -nE 's/^# left out .*\): (.*)$/\1/p' "$build/catalogue.txt" 2>/dev/null
    grep -E 'left to the interpreter \(not registered\)' "$log.translate" |
      sed -E 's/.*(\$[0-9A-F]{6}) [MX0-9]+: (.*)/\1 \2/' | awk '!seen[$1]++ { $1=""; print substr($0, 2) }'
  } | sed -E 's/\$[0-9A-F]{2,6}/$../g' | sort | uniq -c | sort -rn |
    awk '{n=$1; $1=""; printf "%s%d x%s", (NR>1 ? "; " : ""), n, $0}')
  states=$(grep -c 'entry state left to the interpreter' "$log.translate")
  [ "${states:-0}" -gt 0 ] && reasons="${reasons:+$reasons; }$states entry states"
  exits=$(grep -c 'leaves native code for the CPU' "$log.translate")
  [ "${exits:-0}" -gt 0 ] && reasons="${reasons:+$reasons; }$exits exits to the CPU"
  [ -n "$reasons" ] || reasons="-"
  if [ $built -ne 0 ]; then
    printf '%-20s %5s %6s %-44s %6s %-11s %s\n' "$name" "$found" "${native:--}" "$reasons" - "not built" \
      "$(tail -1 "$log.translate")"
    failed=1
    continue
  fi
  "$build/tools/vh-probe" "$rom" --frames="$frames" --lockstep --reference="$ref" >"$log.lockstep" 2>&1
  verdict=$(grep -E '^\[VERIFY\]' "$log.lockstep" | tail -1)
  pic_native=$(sed -nE 's/^vh-probe: picture matches ([0-9]+) of ([0-9]+) pixels.*/\1/p' "$log.lockstep")
  "$build/tools/vh-probe" "$rom" --frames="$frames" --no-native --reference="$ref" >"$log.plain" 2>&1
  pic_plain=$(sed -nE 's/^vh-probe: picture matches ([0-9]+) of ([0-9]+) pixels.*/\1/p' "$log.plain")
  # Without routines the program has nothing native: its picture is the interpreted one.
  grep -q "no native routines" "$log.lockstep" && pic_native=$pic_plain
  case "$verdict" in
    *"no difference"*)
      compared=$(sed -nE 's/^\[VERIFY\] ([0-9]+) frames.*/\1/p' <<<"$verdict")
      result="clean" ;;
    *"no native routines"*)
      compared=0
      result="no routines" ;;
    *)
      compared=$(sed -nE 's/^\[VERIFY\] (difference in )?frame ([0-9]+).*/\2/p' <<<"$verdict")
      result="DIFFERS"
      failed=1 ;;
  esac
  if [ "${pic_native:-x}" != "${pic_plain:-y}" ]; then
    failed=1
    result="$result, PICTURE"
  fi
  # vh-capture's last picture with the native routines and without them: the same image
  # (a program without routines has nothing native, and nothing may have been built for it).
  if [ "$result" = "no routines" ]; then
    :
  elif "$build/tools/vh-capture" "$rom" --frames="$frames" --png="$log.native.png" >"$log.capture" 2>&1 &&
    "$build/tools/vh-capture" "$rom" --frames="$frames" --no-native --png="$log.plain.png" >>"$log.capture" 2>&1; then
    if ! cmp -s "$log.native.png" "$log.plain.png"; then
      failed=1
      result="$result, CAPTURE"
    fi
  else
    failed=1
    result="$result, NO CAPTURE"
  fi
  printf '%-20s %5s %6s %-44s %6s %-11s %s / %s\n' "$name" "$found" "${native:-0}" "$reasons" \
    "${compared:--}" "$result" "${pic_native:--}" "${pic_plain:--}"
  if [ "$result" != "clean" ] && [ "$result" != "no routines" ]; then
    echo "    $verdict"
  fi
done
echo "elapsed $(($(date +%s) - start)) s for ${#programs[@]} programs; logs in $build/logs"
exit "$failed"
