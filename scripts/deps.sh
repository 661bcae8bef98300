#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing need, if missing.
# Usage: scripts/deps.sh [--windows] [extra packages...]   (as root, or with sudo present)
#   --windows: also the mingw-w64 cross compiler, Wine and the resource tools
set -euo pipefail

packages=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev
          libbenchmark-dev python3 unicode-data)
if [ "${1:-}" = "--windows" ]; then
  shift
  packages+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 googletest wine wine64
             icoutils tzdata)
fi
packages+=("$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
