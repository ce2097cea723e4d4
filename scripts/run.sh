#!/usr/bin/env bash
# Builds the program and runs the demo cartridge headless; prints the pass line.
# Usage: scripts/run.sh [frames] [rom]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build -DCMAKE_BUILD_TYPE=Release
frames="${1:-600}"
rom="${2:-build/demo/varnhold_demo.sfc}"
exec build/varnhold --headless --frames="$frames" "$rom"
