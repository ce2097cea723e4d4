#!/usr/bin/env bash
# The pace after ordinary menu use, on the real program under Xvfb: the launcher answers
# Down/Up pressed at a player's pace (1.5 s apart), then Enter launches the demo, which plays
# for a while; the program's own pace report ([PACE], VH_PACE_REPORT) says what was kept.
# Usage: menu_pace_check.sh PROGRAM CARTRIDGE [KEYS] [PLAY_SECONDS]
set -uo pipefail
program=$(realpath "$1")
rom=$(realpath "$2")
keys=${3:-12}
play=${4:-15}
work=$(mktemp -d /tmp/vh_menu_pace.XXXXXX)
source "$(dirname "$0")/xvfb.sh"
xvfb_pid=""
trap 'kill $xvfb_pid 2>/dev/null; rm -rf "$work"' EXIT
vh_start_xvfb "$work" || { echo "Xvfb did not start"; exit 1; }
export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$work/audio.raw HOME=$work VH_PACE_REPORT=1
printf '[boot]\nrom_path = %s\n' "$rom" >"$work/varnhold.ini"
(cd "$work" && exec "$program") 2>"$work/err" &
pid=$!
window=""
for _ in $(seq 600); do
  window=$(xdotool search --onlyvisible --name 'Varnhold: Thornmere' 2>/dev/null | head -1)
  [[ -n $window ]] && break
  sleep 0.1
done
[[ -n $window ]] || { echo "no window"; cat "$work/err"; exit 1; }
xdotool mousemove --window "$window" 10 10
sleep 1
for i in $(seq "$keys"); do
  key=Down
  ((i % 2 == 0)) && key=Up
  xdotool key "$key"
  sleep 1.5
done
xdotool key Return
sleep "$play"
kill -TERM "$pid"
wait "$pid"
grep -F "[PACE]" "$work/err" || { echo "no pace report"; cat "$work/err"; exit 1; }
