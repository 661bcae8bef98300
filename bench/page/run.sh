#!/usr/bin/env bash
# Benchmarks the search page in headless Chromium against the program's
# browser shell, on the 300,000-file tree of bench/run.sh:
#   1. a scan through the page, from the click on Scan to "Done in", against
#      `sizemole -n 15` on the same tree (alternating runs, medians, ratio);
#   2. 100,000 results: how long after "search-done" every row is in the list,
#      and the longest renderer task in Chromium's performance trace.
#
# Usage: bench/page/run.sh [--runs N] [--seed N] [--work DIR] [BUILD_DIR]
#
#   BUILD_DIR   CMake build directory (default: build-release), configured as
#               a Release build with Ninja when it does not exist
#   --runs N    measured runs of each side in part 1 (default 7)
#   --seed N    seed of the generated tree (default 1)
#   --work DIR  where the tree lives (default /tmp/sizemole-bench); shared
#               with bench/run.sh, made once and reused
#
# The report goes to standard output as Markdown, progress to standard error.
# Nothing is asserted: a benchmark is read, not passed.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
runs=7
seed=1
work=/tmp/sizemole-bench
build=""
tree_files=300000

while (($#)); do
  case $1 in
    --runs) runs=${2:?--runs needs a number}; shift ;;
    --seed) seed=${2:?--seed needs a number}; shift ;;
    --work) work=${2:?--work needs a directory}; shift ;;
    -h | --help) sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) echo "run.sh: unknown option $1" >&2; exit 2 ;;
    *) build=$1 ;;
  esac
  shift
done

log() { printf '%s\n' "$*" >&2; }

build=${build:-$repo/build-release}
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >&2
fi
cmake --build "$build" -j "${JOBS:-2}" --target gen_tree sizemole >&2

# The same tree as bench/run.sh: named by file count, seed and generator source.
gen_key=$(sha1sum "$repo/bench/gen_tree.cpp" | cut -c1-8)
tree=$work/tree-$tree_files-s$seed-$gen_key
if [[ ! -d $tree ]]; then
  mkdir -p "$work"
  log "generating $tree_files files in $tree"
  "$build/bench/gen_tree" "$tree.tmp" "$tree_files" "$seed" >&2
  mv -- "$tree.tmp" "$tree"
  sync -f "$tree"
fi

# playwright-core comes with the browser tests' locked packages.
web=$repo/tests/web
if [[ ! -f $web/node_modules/.package-lock.json ]]; then
  (cd "$web" && npm ci --no-audit --no-fund --loglevel=error) >&2
fi

echo "# Search page benchmark"
echo
echo "$(date -u +%Y-%m-%d), $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start; Chromium $(/usr/bin/chromium --version 2>/dev/null | awk '{print $2}'), headless."
echo
node "$here/page_bench.mjs" --sizemole "$build/sizemole" --tree "$tree" --runs "$runs"
