#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing need, if missing.
# Usage: scripts/deps.sh [--windows] [extra packages...]   (as root, or with sudo present)
#   --windows: also the mingw-w64 cross compiler, Wine and the resource tools
set -euo pipefail

# util-linux and mount: unshare and mount for the one-file-system tests;
# bsdutils: script, the pseudo-terminal of the progress-line benchmark;
# liburing-dev: io_uring for the walker (its static archive is linked in);
# libfuse3-dev and fuse3: the benchmark's delay file system (bench/delayfs).
# The window module needs GTK 3 and WebKitGTK 4.1 (found with pkg-config); its
# tests run under a private Xvfb with xdotool, ImageMagick and the X utilities
# (xprop); desktop-file-validate checks the menu entry.
packages=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev
          libbenchmark-dev python3 unicode-data util-linux mount bsdutils
          libboost-dev nlohmann-json3-dev chromium fonts-dejavu-core
          pkg-config libwebkit2gtk-4.1-dev xvfb xauth imagemagick xdotool x11-utils
          desktop-file-utils liburing-dev libfuse3-dev fuse3)
if [ "${1:-}" = "--windows" ]; then
  shift
  packages+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 googletest wine wine64
             icoutils tzdata)
fi
packages+=("$@")
# The browser tests need Node.js 20 and npm; Debian's own are installed only
# where the machine has none (its Node.js may come from elsewhere).
command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)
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
