# Sourced by the scripts that drive a window on a display of their own: vh_start_xvfb FOLDER
# starts Xvfb (1024x768, 24 bits) on the first free display number, which Xvfb picks itself
# and writes to descriptor 3 (here FOLDER/display) once it accepts connections. Sets
# `xvfb_pid` (for the caller to end it) and exports DISPLAY; returns 1 when the server did
# not start within a minute.
vh_start_xvfb() {
  local folder=$1 _
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$folder/display" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 600); do
    grep -q '^[0-9][0-9]*$' "$folder/display" 2>/dev/null && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q '^[0-9][0-9]*$' "$folder/display" || return 1
  export DISPLAY=":$(cat "$folder/display")"
}
