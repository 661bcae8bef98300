#!/usr/bin/env bash
# Measures what the live preview costs a walk: the walker with the search
# page's progress callback, with and without its preview callback, on the
# generated 300,000-file tree of bench/run.sh, at Top N 15 and 100,000
# (where each preview picks the first 100 of 100,000 kept results).
#
# Usage: bench/preview.sh [--runs N] [--seed N] [--work DIR] [--workers N] [BUILD_DIR]
#
#   BUILD_DIR   CMake build directory (default: build-release), configured as
#               a Release build with Ninja when it does not exist
#   --runs N    measured runs of each command, in alternation (default 15)
#   --workers N worker count of the walks (default: the processor count)
#   --seed, --work  as for bench/run.sh (the tree is shared with it)
#
# Prints a Markdown table: median wall and CPU time of each command and the
# ratios with the preview to without it. Asserts nothing.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
runs=15
seed=1
work=/tmp/sizemole-bench
workers=$(nproc)
build=""
tree_files=300000

while (($#)); do
  case $1 in
    --runs) runs=${2:?--runs needs a number}; shift ;;
    --seed) seed=${2:?--seed needs a number}; shift ;;
    --work) work=${2:?--work needs a directory}; shift ;;
    --workers) workers=${2:?--workers needs a number}; shift ;;
    -h | --help) sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) echo "preview.sh: unknown option $1" >&2; exit 2 ;;
    *) build=$1 ;;
  esac
  shift
done

build=${build:-$repo/build-release}
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >&2
fi
cmake --build "$build" -j "${JOBS:-2}" --target gen_tree walk_driver runstat >&2

gen_key=$(sha1sum "$here/gen_tree.cpp" | cut -c1-8)
tree=$work/tree-$tree_files-s$seed-$gen_key
if [[ ! -d $tree ]]; then
  mkdir -p "$work"
  echo "generating $tree_files files in $tree" >&2
  "$build/bench/gen_tree" "$tree.tmp" "$tree_files" "$seed" >&2
  mv -- "$tree.tmp" "$tree"
  sync -f "$tree"
fi

raw=$(mktemp -d "$work/preview-XXXXXX")
driver=$build/bench/walk_driver
labels=() cmds=()
for top in 15 100000; do
  labels+=("-n $top -progress" "-n $top -progress -preview")
  cmds+=("$driver -n $top -workers $workers -progress $tree"
         "$driver -n $top -workers $workers -progress -preview $tree")
done

for i in "${!cmds[@]}"; do $build/bench/runstat /dev/null ${cmds[i]} 2>/dev/null; done  # warm-up
for ((r = 1; r <= runs; r++)); do
  echo "round $r of $runs" >&2
  for i in "${!cmds[@]}"; do
    $build/bench/runstat "$raw/$i.tsv" ${cmds[i]} 2>"$raw/$i.err"
  done
done

median() { sort -g | awk '{ a[NR] = $1 } END { print NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
echo "| walk_driver, $workers worker(s), $runs runs | median wall (s) | median CPU (s) | previews (last run) | wall ratio | CPU ratio |"
echo "|---|--:|--:|--:|--:|--:|"
for i in "${!cmds[@]}"; do
  wall[i]=$(awk '{ print $1 }' "$raw/$i.tsv" | median)
  cpu[i]=$(awk '{ print $2 + $3 }' "$raw/$i.tsv" | median)
  previews=$(grep -o 'previews [0-9]*' "$raw/$i.err" | cut -d' ' -f2 || true)
  ratio_w="" ratio_c=""
  if ((i % 2 == 1)); then
    ratio_w=$(awk -v a="${wall[i]}" -v b="${wall[i - 1]}" 'BEGIN { printf "%.3f", a / b }')
    ratio_c=$(awk -v a="${cpu[i]}" -v b="${cpu[i - 1]}" 'BEGIN { printf "%.3f", a / b }')
  fi
  echo "| ${labels[i]} | ${wall[i]} | ${cpu[i]} | ${previews:--} | $ratio_w | $ratio_c |"
done
echo
echo "Tree: $tree; load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)."
rm -rf "$raw"
