#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test:
#   1. the unit and end-to-end tests (optimised build),
#   2. the browser tests of the search page against that build,
#   3. the Windows build (mingw-w64): its unit and end-to-end tests under
#      Wine, and the checks of the executable's imports and resources,
#   4. the packages: the release built (Debian package, Windows installer
#      and zip), the Debian package linted and installed into fresh Debian
#      roots, the installer and the zip under Wine,
#   5. the option parser, pattern matcher, request decision and Trash
#      arguments fuzzers for a bounded time,
#   6. the whole suite again under AddressSanitizer + UndefinedBehaviorSanitizer,
#   7. the walker's, search service's and browser shell's tests under
#      ThreadSanitizer.
# Usage: scripts/test.sh [--quick | --windows | --packages]
#   --quick: only steps 1 and 2; --windows: only step 3; --packages: only
#   step 4 (with the Windows build it needs)
# FUZZ_SECONDS sets the time per fuzzer (default 40).
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-all}
jobs=$(nproc)
if [ "$mode" = "--quick" ]; then scripts/deps.sh; else scripts/deps.sh --windows --package; fi

# Each step says how long the run has taken so far, so that a slow one shows.
step() { printf '\n=== %s (%dm%02ds into the run)\n' "$*" $((SECONDS / 60)) $((SECONDS % 60)); }

build() {  # build DIR [cmake args...]
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DSIZEMOLE_BENCH=OFF "$@" >/dev/null
  ninja -C "$dir" -j "$jobs"
}

windows() {
  step "Windows: cross-build, then test under Wine"
  build build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release
  # Every run starts from a fresh Wine prefix of its own, made before the
  # tests so that parallel tests do not race to make it.
  export WINEPREFIX=$PWD/build-windows/wineprefix
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX" "$WINEPREFIX-home"
  local start=$SECONDS
  scripts/wine-run.sh wineboot --init >/dev/null 2>&1
  /usr/lib/wine/wineserver -w
  echo "Wine prefix made in $((SECONDS - start))s"
  ctest --test-dir build-windows --output-on-failure -j "$jobs"
  # The local offset in zones east and west of UTC (ctest ran it in UTC).
  for tz in Europe/Berlin America/New_York; do
    TZ=$tz scripts/wine-run.sh build-windows/tests/sizemole_tests.exe \
      --gtest_filter=WindowsSystem.LocalOffsetComesFromTheSystemZone --gtest_brief=1
  done
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  unset WINEPREFIX
}

# The fresh Debian root of the package tests is made (on a first run) while
# the other steps run: mostly downloading, little processor time.
roots_started() {
  mkdir -p build-package
  setsid python3 tests/package/roots.py build-package/roots >build-package/roots.log 2>&1 &
  roots_pid=$!
  # A run that stops early stops it too (a root half made is made again).
  trap 'kill -- -"$roots_pid" 2>/dev/null || true' EXIT
}

# The release built into build-package/dist from the Windows build of the
# step before, then installed and tested as its users would.
packages() {
  step "packages: built, then installed into fresh Debian roots and under Wine"
  local start=$SECONDS dist=$PWD/build-package/dist
  BUILD_DIR=build-package/deb WINDOWS_BUILD_DIR=build-windows scripts/release.sh "$dist" >/dev/null
  wait "$roots_pid" || { cat build-package/roots.log; exit 1; }
  trap - EXIT
  (cd tests/package &&
    SIZEMOLE_DEB=$(ls "$dist"/sizemole_*.deb) SIZEMOLE_ROOTS=$PWD/../../build-package/roots \
      python3 -m unittest -v deb_test &&
    SIZEMOLE_SETUP=$(ls "$dist"/sizemole-*-setup.exe) SIZEMOLE_ZIP=$(ls "$dist"/sizemole-*-windows-x64.zip) \
      SIZEMOLE_WINEPREFIX=$PWD/../../build-package/wineprefix python3 -m unittest -v windows_test)
  echo "packages built and tested in $((SECONDS - start))s"
}

if [ "$mode" = "--windows" ]; then
  windows
  exit 0
fi
[ "$mode" = "--quick" ] || roots_started
if [ "$mode" = "--packages" ]; then
  # The Windows step's build directory, configured as that step does it, with
  # only the executable built.
  cmake -S . -B build-windows -G Ninja -DSIZEMOLE_BENCH=OFF \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C build-windows -j "$jobs" sizemole
  packages
  exit 0
fi

step "build and test (RelWithDebInfo)"
build build
ctest --test-dir build --output-on-failure -j "$jobs"

step "browser tests of the search page (Chromium)"
tests/web/run.sh build/sizemole
[ "$mode" = "--quick" ] && exit 0

windows
packages

step "fuzzing (clang, libFuzzer)"
fuzz/run.sh build-fuzz

step "AddressSanitizer + UndefinedBehaviorSanitizer: every test"
build build-asan -DCMAKE_BUILD_TYPE=Debug -DSIZEMOLE_SANITIZE=address,undefined
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

step "ThreadSanitizer: the walker's, the search service's and the browser shell's tests"
build build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSIZEMOLE_SANITIZE=thread
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" \
  -R '^(Walk|TopHeap|SearchService|BrowserShell|DesktopFace)'
