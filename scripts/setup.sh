#!/usr/bin/env bash
# Installs every Debian package the project needs (when one is missing), then configures
# and builds the project. Usage: scripts/setup.sh [build-dir] [extra cmake args...]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

vh_ensure_packages "${vh_build_packages[@]}"

build_dir="${1:-build}"
shift || true
cmake -S . -B "$build_dir" -G Ninja "$@" >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
