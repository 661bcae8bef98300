#!/usr/bin/env bash
# Builds every release artifact into one folder, with their SHA-256 sums:
#   sizemole_<version>-<revision>_amd64.deb   the Debian package (package-deb.sh)
#   sizemole-<version>-setup.exe             the Windows installer (package-windows.sh)
#   sizemole-<version>-windows-x64.zip       the portable Windows zip
#   SHA256SUMS                               for sha256sum -c
# Usage: scripts/release.sh [OUT_DIR]   (default: dist)
#   WINDOWS_BUILD_DIR: the mingw-w64 build to package (default:
#   build-windows-release, made or brought up to date by build-windows.sh)
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:-dist}
mkdir -p "$out"
# Only what an earlier run put there goes; anything else in the folder stays.
rm -f "$out"/sizemole_*.deb "$out"/sizemole-*-setup.exe "$out"/sizemole-*-windows-x64.zip "$out/SHA256SUMS"

scripts/package-deb.sh "$out"
scripts/package-windows.sh "$out" "${WINDOWS_BUILD_DIR:-build-windows-release}"

cd "$out"
sha256sum sizemole_*.deb sizemole-*-setup.exe sizemole-*-windows-x64.zip >SHA256SUMS
sha256sum --quiet -c SHA256SUMS
echo "release in $(pwd):"
cat SHA256SUMS
