#!/usr/bin/env bash
# Installs what is missing, builds sizemole and scans a directory with it.
# Usage: scripts/build.sh [ROOT] [options...]   (ROOT defaults to /usr)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DSIZEMOLE_TESTS=OFF -DSIZEMOLE_BENCH=OFF >/dev/null
ninja -C build-release sizemole
echo "built: build-release/sizemole"
build-release/sizemole "${@:-/usr}"
