#!/usr/bin/env bash
# Runs a Windows program under Wine, headless, in a private Wine prefix (made on first use).
# Usage: scripts/wine_run.sh <prefix-folder> <program.exe> [arguments...]
# Cross builds use it as the emulator of their tests; scripts/build_windows.sh for the rest.
set -euo pipefail
prefix="$1"
shift
mkdir -p "$prefix"
prefix="$(cd "$prefix" && pwd)"
export WINEPREFIX="$prefix"
export WINEDEBUG=-all
# No Mono or Gecko installer prompts, no desktop integration written to the user's folders.
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe="
wine=wine64
command -v "$wine" >/dev/null 2>&1 || wine=wine
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$prefix"
  # Several tests may start at once: one of them creates the prefix, the others wait.
  (
    flock 9
    [ -f "$prefix/system.reg" ] || "$wine" wineboot --init >/dev/null 2>&1 || true
    wineserver -w 2>/dev/null || true
  ) 9>"$prefix.lock"
fi
exec "$wine" "$@"
