# Parallel jobs for the build scripts: -jN or --jobs=N, else VH_JOBS, else half the machine's
# cores (at most 8): the compile steps share the machine with whatever else runs on it.
# Usage: source scripts/jobs.sh; vh_parse_jobs "$@"   (sets `jobs`, and `args` to the rest)
vh_parse_jobs() {
  jobs="${VH_JOBS:-}"
  args=()
  local arg
  for arg in "$@"; do
    case "$arg" in
      -j[0-9]*) jobs="${arg#-j}" ;;
      --jobs=*) jobs="${arg#--jobs=}" ;;
      *) args+=("$arg") ;;
    esac
  done
  if [ -z "$jobs" ]; then
    jobs=$(( ($(nproc) + 1) / 2 ))
    [ "$jobs" -gt 8 ] && jobs=8
  fi
  case "$jobs" in ''|*[!0-9]*|0) echo "jobs must be a whole number above 0, not '$jobs'" >&2; exit 2 ;; esac
}
