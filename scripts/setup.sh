#!/usr/bin/env bash
# Installs every Debian package the project needs (when one is missing), then configures
# and builds the project. Usage: scripts/setup.sh [build-dir] [extra cmake args...]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

packages=(g++ cmake ninja-build pkg-config python3 libsdl2-dev libsdl2-doc libgtest-dev
          libgmock-dev libbenchmark-dev libpng-dev libzstd-dev nlohmann-json3-dev cc65 cc65-doc xvfb xdotool xauth
          desktop-file-utils appstream lintian dpkg-dev)
vh_ensure_packages "${packages[@]}"

build_dir="${1:-build}"
shift || true
cmake -S . -B "$build_dir" -G Ninja "$@" >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
