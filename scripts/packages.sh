# Sourced by the scripts that need Debian packages: vh_ensure_packages PKG... installs the
# ones not yet installed (with sudo when not root) and says which. Another install running
# at the same time (scripts/test.sh starts one in the background) is waited for.

# What the build and its tests need (the window tests: Xvfb, xdotool, and a small window
# manager, under which fullscreen takes effect).
vh_build_packages=(g++ cmake ninja-build pkg-config python3 libsdl2-dev libsdl2-doc libgtest-dev
                   libgmock-dev libbenchmark-dev libpng-dev libzstd-dev nlohmann-json3-dev cc65
                   cc65-doc xvfb xdotool xauth matchbox-window-manager desktop-file-utils appstream
                   lintian dpkg-dev)
# The fuzzers' compiler and its runtime.
vh_fuzz_packages=(clang libclang-rt-dev)
# The Windows cross build (MinGW-w64, POSIX threads), Wine to run it, and `apt-get source`.
vh_windows_packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
                     mingw-w64-x86-64-dev wine64 wine dpkg-dev)

vh_ensure_packages() {
  local missing=() p sudo_cmd=""
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  local wait_lock=(-o DPkg::Lock::Timeout=1200)
  $sudo_cmd apt-get "${wait_lock[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get "${wait_lock[@]}" install -y -qq "${missing[@]}" >/dev/null
}
