#!/usr/bin/env bash
# Installs what is missing and cross-builds sizemole.exe for 64-bit Windows
# with mingw-w64: one statically linked executable that imports only DLLs
# that come with Windows.
# Usage: scripts/build-windows.sh [BUILD_DIR]   (default build-windows-release)
#        any further cmake arguments may follow the build directory
set -euo pipefail
cd "$(dirname "$0")/.."

dir=${1:-build-windows-release}
shift || true
scripts/deps.sh --windows
cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DSIZEMOLE_TESTS=OFF -DSIZEMOLE_BENCH=OFF "$@" >/dev/null
ninja -C "$dir" sizemole
echo "built: $dir/sizemole.exe"
x86_64-w64-mingw32-objdump -p "$dir/sizemole.exe" | sed -n 's/^\tDLL Name: /imports: /p'
