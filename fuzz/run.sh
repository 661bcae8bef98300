#!/bin/bash
# Builds the libFuzzer targets with clang and runs each on a copy of its seed
# corpus for FUZZ_SECONDS (default 40). Exits non-zero when a target crashes.
#
# usage: fuzz/run.sh [build-dir]     (default: /tmp/sizemole-fuzz)
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-/tmp/sizemole-fuzz}
seconds=${FUZZ_SECONDS:-40}
targets=(options_fuzz pattern_fuzz request_fuzz trash_fuzz)

CC=clang CXX=clang++ cmake -S "$src" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
  -DSIZEMOLE_FUZZ=ON -DSIZEMOLE_TESTS=OFF -DSIZEMOLE_BENCH=OFF >/dev/null
ninja -C "$build" -j2 "${targets[@]}"

status=0
for target in "${targets[@]}"; do
  work="$build/fuzz-run/$target"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  cp "$src/fuzz/corpus/$target/"* "$work/corpus/"
  echo "== $target for ${seconds}s"
  if ! "$build/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
       -artifact_prefix="$work/artifacts/" "$work/corpus" 2>"$work/log"; then
    tail -n 40 "$work/log" >&2
    echo "== $target crashed; inputs kept in $work/artifacts" >&2
    status=1
  else
    grep -E '^stat::(number_of_executed_units|new_units_added)' "$work/log" || true
  fi
done
exit $status
