#!/usr/bin/env bash
# Native routines for any cartridge, in one go: profiles the image for FRAMES frames
# (default 600) with vh-probe, translates every JSR/JSL target it reached, and builds the
# varnhold program with them, in a build folder of its own. The last line printed is the
# built program's path, or, when no routine was reached or none could be translated, the
# line saying so (exit status 0: the program simply runs interpreted).
#
#   scripts/translate_cartridge.sh ROM [FRAMES]
#
# Environment:
#   VH_CART_BUILD      the build folder (default: build-cartridges/<image name>, the name's
#                      letters, digits and . _ - kept, any other character as _); an existing
#                      one is reused, so only the translated code is compiled again. It holds
#                      the build's copy of the image, "cartridge.sfc"
#   VH_CART_PADS       extra vh-probe arguments for the profiling run (e.g. "--pad=1000@60")
#   VH_CART_TARGETS    what to build (default: varnhold)
#   VH_CART_TIMEOUT    seconds the translation and build may take (default: 1800)
# ccache is used when it is installed (CCACHE_DIR as set in the environment).
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 ROM [FRAMES]" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
rom=$(realpath -- "$1")
frames=${2:-600}
if [ ! -f "$rom" ]; then
  echo "translate_cartridge: no cartridge image at $1" >&2
  exit 1
fi
case "$frames" in '' | *[!0-9]*) echo "translate_cartridge: FRAMES must be a number" >&2; exit 2 ;; esac
# The image's name only names the default build folder, and only by its plain letters: the
# build sees a copy under a name of our own (below), so no character of a name a user chose
# ever reaches a build command.
name=$(basename -- "${rom%.*}" | LC_ALL=C tr -c 'A-Za-z0-9._-' '_')
case "$name" in '' | .*) name="cartridge$name" ;; esac
build=${VH_CART_BUILD:-$root/build-cartridges/$name}
# The build folder is in every command of the build: plain characters only.
case "$build" in
  *[!A-Za-z0-9._/+-]*)
    echo "translate_cartridge: the build folder '$build' holds characters a build command cannot take (use letters, digits and . _ / + -)" >&2
    exit 2 ;;
esac
# Extra probe arguments and targets are lists of words: split on blanks, never globbed.
read -r -a pads <<<"${VH_CART_PADS:-}"
read -r -a targets <<<"${VH_CART_TARGETS:-varnhold}"
limit=${VH_CART_TIMEOUT:-1800}
case "$limit" in '' | *[!0-9]*) echo "translate_cartridge: VH_CART_TIMEOUT must be a number" >&2; exit 2 ;; esac
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
mkdir -p -- "$build"
build=$(cd -- "$build" && pwd)
catalogue="$build/catalogue.txt"
# The image the build translates from, under the name we chose (copied again only when it
# changed, so that a rebuild of the same image compiles nothing).
image="$build/cartridge.sfc"
cmp -s -- "$rom" "$image" || cp -- "$rom" "$image"

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

# The catalogue is only known after profiling, and the probe comes from this build: it is
# built with an empty one (no native routine, which profiling does not use; a catalogue
# left from another image would be translated from the wrong bytes).
echo "# filled by vh-probe --catalogue-out" >"$catalogue"
echo "== configuring $build" >&2
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" \
  -DVH_BUILD_BENCH=OFF -DVH_ROM="$image" -DVH_CATALOGUE="$catalogue" >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log" >&2; exit 1; }

echo "== profiling $frames frames" >&2
cmake --build "$build" --target vh-probe >"$build/probe-build.log" 2>&1 ||
  { tail -20 "$build/probe-build.log" >&2; exit 1; }
"$build/tools/vh-probe" "$image" --frames="$frames" "${pads[@]}" --catalogue-out="$catalogue" >/dev/null

# Nothing reached means nothing to translate: say so and stop before building.
if ! grep -qE '^[[:space:]]*\$?[0-9A-Fa-f]{2}:' "$catalogue"; then
  echo "translate_cartridge: no routine was reached in $frames frames: nothing to translate, nothing built"
  exit 0
fi

# A dry translation first: when none of them can be translated there is nothing to build.
cmake --build "$build" --target vh-translate >"$build/translator-build.log" 2>&1 ||
  { tail -20 "$build/translator-build.log" >&2; exit 1; }
dry=$(mktemp -d)
"$build/tools/translator/vh-translate" --rom "$image" --catalogue "$catalogue" --out "$dry" >"$build/dry-translate.log" 2>&1 ||
  { rm -rf "$dry"; tail -20 "$build/dry-translate.log" >&2; exit 1; }
rm -rf "$dry"
if grep -qE '^vh-translate: 0 of [0-9]+ routines translated' "$build/dry-translate.log"; then
  grep -E '^vh-translate: ' "$build/dry-translate.log" >&2 || true
  echo "translate_cartridge: none of the routines reached could be translated: nothing built"
  exit 0
fi

echo "== translating and building ${targets[*]}" >&2
status=0
# The CMake step notices the new catalogue and configures again by itself.
timeout "$limit" cmake --build "$build" --target "${targets[@]}" >"$build/build.log" 2>&1 || status=$?
grep -E '^vh-translate: ' "$build/build.log" >&2 || true
if [ "$status" -ne 0 ]; then
  if [ "$status" -eq 124 ]; then
    echo "translate_cartridge: translating and building took more than $limit s (see $build/build.log)" >&2
  else
    tail -20 "$build/build.log" >&2
    echo "translate_cartridge: the build failed (see $build/build.log)" >&2
  fi
  exit 1
fi
echo "$build/varnhold"
