#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test:
#   1. the unit and end-to-end tests (optimised build),
#   2. the browser tests of the search page against that build,
#   3. the option parser, pattern matcher and request decision fuzzers for a
#      bounded time,
#   4. the whole suite again under AddressSanitizer + UndefinedBehaviorSanitizer,
#   5. the walker's tests under ThreadSanitizer.
# Usage: scripts/test.sh [--quick]   (--quick: only steps 1 and 2)
# FUZZ_SECONDS sets the time per fuzzer (default 40).
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
[ "${1:-}" = "--quick" ] && quick=1
jobs=$(nproc)
scripts/deps.sh

step() { printf '\n=== %s\n' "$*"; }

build() {  # build DIR [cmake args...]
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DSIZEMOLE_BENCH=OFF "$@" >/dev/null
  ninja -C "$dir" -j "$jobs"
}

step "build and test (RelWithDebInfo)"
build build
ctest --test-dir build --output-on-failure -j "$jobs"

step "browser tests of the search page (Chromium)"
tests/web/run.sh build/sizemole
[ $quick -eq 1 ] && exit 0

step "fuzzing (clang, libFuzzer)"
fuzz/run.sh build-fuzz

step "AddressSanitizer + UndefinedBehaviorSanitizer: every test"
build build-asan -DCMAKE_BUILD_TYPE=Debug -DSIZEMOLE_SANITIZE=address,undefined
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

step "ThreadSanitizer: the walker's tests"
build build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSIZEMOLE_SANITIZE=thread
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" -R '^(Walk|TopHeap)'
