#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing need, if missing.
# Usage: scripts/deps.sh [--windows] [--package] [extra packages...]   (as root, or with sudo present)
#   --windows: also the mingw-w64 cross compiler, Wine and the resource tools
#   --package: also what builds and tests the Debian package and the Windows
#              installer (debhelper, lintian, debootstrap, NSIS, zip)
set -euo pipefail

# util-linux and mount: unshare and mount for the one-file-system tests;
# bsdutils: script, the pseudo-terminal of the progress-line benchmark;
# liburing-dev: io_uring for the walker (its static archive is linked in);
# libfuse3-dev and fuse3: the benchmark's delay file system (bench/delayfs).
# The window module needs GTK 3 and WebKitGTK 4.1 (found with pkg-config); its
# tests run under a private Xvfb with xdotool, ImageMagick and the X utilities
# (xprop); desktop-file-validate checks the menu entry. The man page is
# checked with mandoc and groff, the completions in bash (with
# bash-completion), zsh and fish. trash-cli and GIO's trash (gio with gvfs,
# on a bus of its own from dbus-run-session) read back the trash entries the
# tests make.
packages=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev
          libbenchmark-dev python3 unicode-data util-linux mount bsdutils
          libboost-dev nlohmann-json3-dev chromium fonts-dejavu-core
          pkg-config libwebkit2gtk-4.1-dev xvfb xauth imagemagick xdotool x11-utils
          desktop-file-utils mandoc groff bash-completion zsh fish liburing-dev libfuse3-dev fuse3
          trash-cli libglib2.0-bin gvfs dbus-daemon)
while [ $# -gt 0 ]; do
  case $1 in
    --windows)
      packages+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 googletest wine wine64
                 icoutils tzdata) ;;
    --package)
      # The package's Build-Depends are among the packages above.
      packages+=(dpkg-dev debhelper lintian debootstrap man-db nsis zip unzip) ;;
    *) break ;;
  esac
  shift
done
packages+=("$@")
# The browser tests need Node.js and npm; Debian's own are installed only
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
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -q
  $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
fi

# The browser tests' tools must run on this Node.js: the oldest version that
# every locked npm package accepts, and 18.19 for the test runner's
# --test-concurrency. Said in one line here rather than as a test failure.
need=$(python3 - "$(dirname "$0")/../tests/web/package-lock.json" <<'PY'
import json, re, sys
need = (18, 19, 0)
for name, p in json.load(open(sys.argv[1])).get("packages", {}).items():
    engines = p.get("engines") if isinstance(p.get("engines"), dict) else {}
    m = re.search(r">=\s*v?(\d+)(?:\.(\d+))?(?:\.(\d+))?", engines.get("node", ""))
    if m:
        need = max(need, tuple(int(g or 0) for g in m.groups()))
print(".".join(map(str, need)))
PY
)
have=$(node --version 2>/dev/null | sed 's/^v//')
if [ -z "$have" ] || [ "$(printf '%s\n%s\n' "$need" "$have" | sort -V | head -n 1)" != "$need" ]; then
  echo "deps.sh: the browser tests need Node.js $need or later, and this machine has ${have:-none}" >&2
  exit 1
fi
