#!/usr/bin/env bash
# Benchmarks the search page in headless Chromium against the program's
# browser shell, on the 300,000-file tree of bench/run.sh:
#   1. a scan through the page, from the click on Scan to "Done in", against
#      `sizemole -n 15` on the same tree (alternating runs, medians, ratio);
#   2. 100,000 results: how long after "search-done" every row is in the list,
#      and the longest renderer task in Chromium's performance trace.
# With --filters instead: searches with the reporting options through the
# search service, made as the page makes them, against the command line with
# the same options and the floor program at 2 workers, and the program's
# memory on a 100,000-file tree against this one and over --many searches
# in a row (filters.mjs; no browser).
# With --options: a search through the page with every filter of "More
# options" until its table by type shows, against the command line with
# the same options and the floor program at 2 workers (page_bench.mjs).
#
# Usage: bench/page/run.sh [--filters [--many N] | --options] [--runs N] [--seed N] [--work DIR]
#                          [BUILD_DIR]
#
#   BUILD_DIR   CMake build directory (default: build-release), configured as
#               a Release build with Ninja when it does not exist
#   --runs N    measured runs of each side in part 1 (default 7)
#   --many N    with --filters, the program's memory over N searches in a
#               row (default 24)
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
filters=0
options=0
many=24

while (($#)); do
  case $1 in
    --runs) runs=${2:?--runs needs a number}; shift ;;
    --filters) filters=1 ;;
    --options) options=1 ;;
    --many) many=${2:?--many needs a number}; shift ;;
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

# The same trees as bench/run.sh: named by file count, seed and generator source.
gen_key=$(sha1sum "$repo/bench/gen_tree.cpp" | cut -c1-8)
tree_of() {
  local files=$1 tree=$work/tree-$1-s$seed-$gen_key
  if [[ ! -d $tree ]]; then
    mkdir -p "$work"
    log "generating $files files in $tree"
    "$build/bench/gen_tree" "$tree.tmp" "$files" "$seed" >&2
    mv -- "$tree.tmp" "$tree"
    sync -f "$tree"
  fi
  printf '%s\n' "$tree"
}
tree=$(tree_of "$tree_files")

if ((filters)); then
  cmake --build "$build" -j "${JOBS:-2}" --target bench_floor runstat >&2
  small=$(tree_of 100000)
  echo "# Search service with the reporting options"
  echo
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start; $runs rounds after a warm-up, each round running the three in a rotated order."
  echo
  node "$here/filters.mjs" --sizemole "$build/sizemole" --floor "$build/bench/floor" \
    --runstat "$build/bench/runstat" --tree "$tree" --small "$small" --runs "$runs" --many "$many"
  echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)."
  exit 0
fi

# playwright-core comes with the browser tests' locked packages.
web=$repo/tests/web
if [[ ! -f $web/node_modules/.package-lock.json ]]; then
  (cd "$web" && npm ci --no-audit --no-fund --loglevel=error) >&2
fi

if ((options)); then
  cmake --build "$build" -j "${JOBS:-2}" --target bench_floor runstat >&2
  echo "# Search page with every option"
  echo
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start; Chromium $(/usr/bin/chromium --version 2>/dev/null | awk '{print $2}'), headless."
  echo
  node "$here/page_bench.mjs" --options --sizemole "$build/sizemole" --floor "$build/bench/floor" \
    --runstat "$build/bench/runstat" --tree "$tree" --runs "$runs"
  echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)."
  exit 0
fi

echo "# Search page benchmark"
echo
echo "$(date -u +%Y-%m-%d), $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start; Chromium $(/usr/bin/chromium --version 2>/dev/null | awk '{print $2}'), headless."
echo
node "$here/page_bench.mjs" --sizemole "$build/sizemole" --tree "$tree" --runs "$runs"
