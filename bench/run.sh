#!/usr/bin/env bash
# Benchmarks the directory walker against the system-call floor and peer tools.
#
# Usage: bench/run.sh [--quick] [--scale] [--runs N] [--seed N] [--work DIR] [--no-usr]
#                     [--options-only] [--cold] [--latency] [--delay MS] [--wide]
#                     [--baseline DIR] [BUILD_DIR]
#
#   BUILD_DIR   CMake build directory (default: build-release in the repository);
#               configured as a Release build with Ninja when it does not exist,
#               and the benchmark targets are (re)built in it every time
#   --quick     3 measured runs per command instead of 10
#   --runs N    N measured runs per command
#   --scale     also generate 100,000- and 1,200,000-file trees and report the
#               walker's memory flatness and time per entry across tree sizes
#   --seed N    seed of the generated trees (default 1)
#   --work DIR  where generated trees and raw measurements live
#               (default /tmp/sizemole-bench); trees are made once per size,
#               seed and generator source, and reused
#   --no-usr    skip the set on /usr
#   --options-only  only the set of the reporting options, and with --scale
#               the scale set: no peers, no other tree, no /usr
#   --cold      the cold set instead of the usual ones: the page cache is
#               dropped before every run (root only; without root it says so
#               and skips the set)
#   --latency   the latency set instead of the usual ones: the walk over
#               bench/delayfs, which adds a fixed delay to every lookup,
#               getattr, open and readdir, mounted under --work (needs
#               /dev/fuse and root or fusermount3)
#   --delay MS  delayfs's delay per call (default 1)
#   --wide      the wide set instead of the usual ones: one directory of
#               1,000,000 empty files
#   --baseline DIR  also run DIR/sizemole (a build of another version, such
#               as the main branch's) in the comparison, cold, latency and
#               wide sets, for ratios before and after in one run; the set of
#               the reporting options runs each of its commands with it too,
#               in the same rounds, and a second table gives this build's
#               times over the baseline's
#
# Sets: the generated 300,000-file tree against the floor and the peer tools;
# the reporting options (filters, totals by extension, size on disk, one file
# system, CSV, the progress line on a pseudo-terminal) on that tree with 2
# workers; the same tree with every file empty (every size ties, so the
# top-N cut-off compares paths); a tree of 60,000 files in chains 1,500
# directories deep (paths several times PATH_MAX); and /usr. With --scale,
# memory and time per entry across tree sizes. The cold set runs the floor
# at 2, 16 and 64 threads, the program with its default workers and with 2,
# and the peers, each run on an empty page cache; the latency set the same
# over delayfs on a tree of 30,000 files, the floor at 16, 64 and 256
# threads; both compare every row with the best floor row. The wide set
# compares the program, with one worker and with two, with the floor on one
# thread on a directory of 1,000,000 empty files.
#
# The report goes to standard output as Markdown; progress goes to standard
# error. Every command gets one warm-up run (warm caches), then the measured
# runs go round-robin over all commands of a set, so drift in the machine's
# load spreads over all of them alike. Each run is recorded by runstat: wall
# time, user + system CPU time and peak RSS (for a pipeline: of its largest
# process). The table shows the median wall and CPU times, the largest peak
# RSS, and each as a ratio to the floor program at the same worker count.
# The script asserts nothing: a benchmark is read, not passed.
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")

runs=10
scale=0
seed=1
work=/tmp/sizemole-bench
do_usr=1
do_others=1
do_cold=0
do_latency=0
do_wide=0
delay_ms=1
baseline=""
build=""
tree_files=300000
deep_files=60000

usage() {
  sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'
  exit "$1"
}

while (($#)); do
  case $1 in
    --quick) runs=3 ;;
    --runs) runs=${2:?--runs needs a number}; shift ;;
    --scale) scale=1 ;;
    --seed) seed=${2:?--seed needs a number}; shift ;;
    --work) work=${2:?--work needs a directory}; shift ;;
    --no-usr) do_usr=0 ;;
    --options-only) do_usr=0 do_others=0 ;;
    --cold) do_cold=1 ;;
    --latency) do_latency=1 ;;
    --delay) delay_ms=${2:?--delay needs a number of milliseconds}; shift ;;
    --wide) do_wide=1 ;;
    --baseline) baseline=${2:?--baseline needs a build directory}; shift ;;
    -h | --help) usage 0 ;;
    -*) echo "run.sh: unknown option $1" >&2; usage 2 >&2 ;;
    *) [[ -z $build ]] || usage 2 >&2; build=$1 ;;
  esac
  shift
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "run.sh: --runs needs a positive number" >&2; exit 2; }
[[ $seed =~ ^[0-9]+$ ]] || { echo "run.sh: --seed needs a number" >&2; exit 2; }
[[ $delay_ms =~ ^[0-9]+([.][0-9]+)?$ ]] || { echo "run.sh: --delay needs milliseconds" >&2; exit 2; }
# The cold, latency and wide sets run instead of the usual ones.
special=$((do_cold || do_latency || do_wide))
if ((special)); then
  do_usr=0
  do_others=0
fi

log() { printf 'run.sh: %s\n' "$*" >&2; }
have() { command -v "$1" >/dev/null 2>&1; }

# --- build -------------------------------------------------------------------

# The toolchain and the peer tools compared against, if missing.
if ((do_others || do_cold || do_latency)); then
  "$repo/scripts/deps.sh" gdu ncdu bfs >&2
else
  "$repo/scripts/deps.sh" >&2
fi

build=${build:-$repo/build-release}
if [[ ! -f $build/build.ninja ]]; then
  log "configuring a Release build in $build"
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >&2
fi
build=$(cd "$build" && pwd)
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
[[ $build_type == Release ]] || log "warning: $build is a '$build_type' build, not Release"
log "building the benchmark programs in $build"
cmake --build "$build" -j "${JOBS:-2}" --target gen_tree bench_floor runstat >&2

gen_tree=$build/bench/gen_tree
floor=$build/bench/floor
runstat=$build/bench/runstat
walk_driver=$build/bench/walk_driver
sizemole=$build/sizemole
# The program's own targets may be broken while it is being worked on; their
# rows are then left out instead of ending the run (and no stale binary runs).
have_walker=1 have_cli=1
if ! cmake --build "$build" -j "${JOBS:-2}" --target walk_driver >&2; then
  log "warning: walk_driver does not build; its rows are left out"
  have_walker=0
fi
if ! cmake --build "$build" -j "${JOBS:-2}" --target sizemole >&2; then
  log "warning: sizemole does not build; its rows are left out"
  have_cli=0
fi
for exe in "$gen_tree" "$floor" "$runstat"; do
  [[ -x $exe ]] || { echo "run.sh: $exe was not built" >&2; exit 1; }
done
delayfs=$build/bench/delayfs
if ((do_latency)); then
  # A build configured before libfuse3 was there finds it now.
  cmake "$build" >/dev/null
  cmake --build "$build" -j "${JOBS:-2}" --target delayfs >&2 || true
fi
base_sizemole=""
if [[ -n $baseline ]]; then
  base_sizemole=$(cd "$baseline" && pwd)/sizemole
  [[ -x $base_sizemole ]] || { echo "run.sh: no sizemole in $baseline" >&2; exit 2; }
fi

mkdir -p "$work"
work=$(cd "$work" && pwd)
raw=$work/results-$(date +%Y%m%d-%H%M%S)
mkdir -p "$raw"
# Nothing the benchmark runs has reason to write to the current directory;
# if something does, it lands beside the raw measurements.
cd "$raw"

# --- trees -------------------------------------------------------------------

# A tree is named by its shape, file count, seed and the generator's source, so
# a changed generator never reuses a tree made by the old one.
gen_key=$(sha1sum "$here/gen_tree.cpp" | cut -c1-8)

# Prints the path of the generated tree with $1 files of shape $2 (normal by
# default), making it first if needed.
tree_for() {
  local count=$1 shape=${2:-normal} name dir stale
  name=tree-$count
  [[ $shape == normal ]] || name=tree-$shape-$count
  dir=$work/$name-s$seed-$gen_key
  if [[ ! -d $dir ]]; then
    for stale in "$work/$name-s$seed-"*; do
      [[ -e $stale ]] || continue
      log "removing outdated $stale"
      rm -rf -- "$stale"
    done
    log "generating $count files ($shape) in $dir"
    local start=$SECONDS
    rm -rf -- "$dir.tmp"
    "$gen_tree" "$dir.tmp" "$count" "$seed" "$shape" >&2
    mv -- "$dir.tmp" "$dir"
    # Write the new inodes back now, not while the tree is being measured.
    sync -f "$dir"
    log "generated and synced in $((SECONDS - start)) s"
  fi
  printf '%s\n' "$dir"
}

# --- measuring ---------------------------------------------------------------

# The commands of the current set: a label, the label of the floor row it is
# compared to, and the shell command (run by sh -c, standard output discarded).
labels=()
bases=()
cmds=()
add() {
  labels+=("$1")
  bases+=("$2")
  cmds+=("$3")
}
clear_set() { labels=() bases=() cmds=(); }

# What runs before each measured run, untimed (the cold set drops the page
# cache), and whether each command first runs once to warm up.
prep=""
warmup=1

# Runs every command of the set once to warm up, then $runs rounds, and keeps
# runstat's lines in $1/N.tsv and the last run's standard error in $1/N.err.
measure() {
  local dir=$1 i r
  mkdir -p "$dir"
  for i in "${!cmds[@]}"; do
    printf '%s\t%s\n' "${labels[i]}" "${cmds[i]}" >>"$dir/commands.tsv"
    ((warmup)) || continue
    [[ -z $prep ]] || sh -c "$prep"
    "$runstat" /dev/null sh -c "${cmds[i]}" >/dev/null 2>"$dir/$i.err" || true
  done
  for ((r = 1; r <= runs; r++)); do
    log "  round $r of $runs"
    for i in "${!cmds[@]}"; do
      [[ -z $prep ]] || sh -c "$prep"
      "$runstat" "$dir/$i.tsv" sh -c "${cmds[i]}" >/dev/null 2>"$dir/$i.err" || true
    done
  done
}

# Prints "median_wall median_cpu peak_rss_mib failed_runs last_bad_status" of
# one command's runstat lines.
stats() {
  awk '
    function median(a, n,   i, j, t) {
      for (i = 2; i <= n; i++) {
        t = a[i]
        for (j = i - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]
        a[j + 1] = t
      }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    { n++; wall[n] = $1; cpu[n] = $2 + $3; if ($4 > rss) rss = $4; if ($5 != 0) { bad++; code = $5 } }
    END {
      if (n == 0) { print "0 0 0 0 0"; exit }
      printf "%.4f %.4f %.1f %d %d\n", median(wall, n), median(cpu, n), rss / 1024, bad, code
    }' "$1" 2>/dev/null || echo "0 0 0 0 0"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0 && a > 0) printf "%.2f", a / b; else printf "-" }'; }

# Prints the Markdown table of a measured set kept in $1.
table() {
  local dir=$1 i j
  local -a wall cpu rss bad code
  for i in "${!cmds[@]}"; do
    read -r "wall[i]" "cpu[i]" "rss[i]" "bad[i]" "code[i]" < <(stats "$dir/$i.tsv")
  done
  echo "| command | floor workers | median wall (s) | wall ratio | median CPU (s) | CPU ratio | peak RSS (MiB) | RSS ratio |"
  echo "|---|---|--:|--:|--:|--:|--:|--:|"
  # "best floor": the floor row with the smallest median wall time.
  local best=-1
  for j in "${!labels[@]}"; do
    [[ ${labels[j]} == floor* ]] || continue
    if ((best < 0)) || awk -v a="${wall[j]}" -v b="${wall[best]}" 'BEGIN { exit !(a < b) }'; then
      best=$j
    fi
  done
  for i in "${!cmds[@]}"; do
    local b=-1 note="" label=${labels[i]//|/\\|}
    for j in "${!labels[@]}"; do [[ ${labels[j]} == "${bases[i]}" ]] && b=$j; done
    [[ ${bases[i]} == "best floor" ]] && b=$best
    ((bad[i] == 0)) || note=" (failed ${bad[i]}x, status ${code[i]})"
    if ((b < 0)); then
      printf '| %s%s | - | %.3f | - | %.3f | - | %.1f | - |\n' \
        "$label" "$note" "${wall[i]}" "${cpu[i]}" "${rss[i]}"
      continue
    fi
    local base_workers=${bases[i]##* }
    [[ ${bases[i]} == "best floor" ]] && base_workers="best (${labels[b]##* })"
    printf '| %s%s | %s | %.3f | %s | %.3f | %s | %.1f | %s |\n' \
      "$label" "$note" "$base_workers" \
      "${wall[i]}" "$(ratio "${wall[i]}" "${wall[b]}")" \
      "${cpu[i]}" "$(ratio "${cpu[i]}" "${cpu[b]}")" \
      "${rss[i]}" "$(ratio "${rss[i]}" "${rss[b]}")"
  done
}

# Prints, for each command that has a "baseline: " twin in the set kept in
# $1, its median wall and CPU times over the twin's, and their spread over
# the rounds (each round ran both).
baseline_table() {
  local dir=$1 i j
  echo "| command | wall over baseline | per round, min-max | CPU over baseline | per round, min-max |"
  echo "|---|--:|--:|--:|--:|"
  for i in "${!labels[@]}"; do
    for j in "${!labels[@]}"; do
      [[ ${labels[j]} == "baseline: ${labels[i]}" ]] || continue
      paste "$dir/$i.tsv" "$dir/$j.tsv" | awk -v label="${labels[i]//|/\\|}" '
        function median(a, n,   i, j, t) {
          for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
          return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
        }
        { n++; nw[n] = $1; bw[n] = $6; nc[n] = $2 + $3; bc[n] = $7 + $8
          rw = $1 / $6; rc = ($2 + $3) / ($7 + $8)
          if (n == 1 || rw < wlo) wlo = rw; if (n == 1 || rw > whi) whi = rw
          if (n == 1 || rc < clo) clo = rc; if (n == 1 || rc > chi) chi = rc }
        END { printf "| %s | %.3f | %.2f-%.2f | %.3f | %.2f-%.2f |\n", label,
                median(nw, n) / median(bw, n), wlo, whi, median(nc, n) / median(bc, n), clo, chi }'
    done
  done
}

# Prints the exact commands of the set, and what the floor and the walker
# counted on their last run.
commands_used() {
  local dir=$1 i
  echo
  echo "Commands (each run as sh -c '...' >/dev/null):"
  echo
  echo '```'
  for i in "${!cmds[@]}"; do printf '%s\n' "${cmds[i]}"; done
  echo '```'
  echo
  echo "Counters of the last run:"
  echo
  echo '```'
  for i in "${!cmds[@]}"; do
    case ${labels[i]} in
      floor* | walk_driver* | sizemole* | baseline*) printf '%-30s %s\n' "${labels[i]}" "$(tail -n 1 "$dir/$i.err")" ;;
    esac
  done
  echo '```'
}

# Registers the comparison set for one root: the one-worker rows, then the
# two-worker rows, each group led by its floor.
comparison_set() {
  local q w
  q=$(printf '%q' "$1")
  clear_set
  for w in 1 2; do
    add "floor -workers $w" "floor -workers $w" "$floor -total -workers $w $q"
    if ((have_walker)); then
      add "walk_driver -workers $w" "floor -workers $w" "$walk_driver -workers $w $q"
      add "walk_driver -dirs -workers $w" "floor -workers $w" "$walk_driver -dirs -workers $w $q"
    fi
    if ((have_cli)); then
      add "sizemole -n 15 -workers $w" "floor -workers $w" "$sizemole -n 15 -workers $w $q"
    fi
    if [[ -n $base_sizemole ]]; then
      add "baseline sizemole -n 15 -workers $w" "floor -workers $w" \
        "$base_sizemole -n 15 -workers $w $q"
    fi
    if ((w == 1)); then
      # Single-threaded peers.
      if have ncdu; then
        add "ncdu -0 -o /dev/null" "floor -workers 1" "ncdu -0 -o /dev/null $q"
      fi
      if have bfs; then
        add "bfs -type f -printf | sort -rn | head -15" "floor -workers 1" \
          "bfs $q -type f -printf '%s %p\\n' | sort -rn | head -15"
      fi
      add "find -type f -printf | sort -rn | head -15" "floor -workers 1" \
        "find $q -type f -printf '%s %p\\n' | sort -rn | head -15"
    elif have gdu; then
      # gdu uses every processor by default.
      add "gdu -n -p -s -a" "floor -workers 2" "gdu -n -p -s -a $q"
    fi
  done
}

# Registers the set of the reporting options on one root, 2 workers: each
# option against the floor and beside the default command, and the progress
# line against the same run without it, both on a pseudo-terminal made by
# script(1) so that only the drawing differs.
options_set() {
  local q s o b=""
  q=$(printf '%q' "$1")
  s="$sizemole -n 15 -workers 2"
  [[ -z $baseline ]] || b="$(printf '%q' "$base_sizemole") -n 15 -workers 2"
  clear_set
  add "floor -workers 2" "floor -workers 2" "$floor -total -workers 2 $q"
  ((have_cli)) || return 0
  add "sizemole -workers 2" "floor -workers 2" "$s $q"
  [[ -z $b ]] || add "baseline: sizemole -workers 2" "floor -workers 2" "$b $q"
  for o in "-allocated" "-xdev" "-min-size 1M" "-ext iso,mkv,zip" "-newer 30d" \
    "-older 2020-01-01" "-by-ext" "-csv"; do
    add "sizemole $o -workers 2" "floor -workers 2" "$s $o $q"
    [[ -z $b ]] || add "baseline: sizemole $o -workers 2" "floor -workers 2" "$b $o $q"
  done
  if have script; then
    add "pty: sizemole -no-progress -workers 2" "pty: sizemole -no-progress -workers 2" \
      "TERM=xterm script -qec $(printf '%q' "$s -no-progress $q") /dev/null"
    add "pty: sizemole (progress line) -workers 2" "pty: sizemole -no-progress -workers 2" \
      "TERM=xterm script -qec $(printf '%q' "$s $q") /dev/null"
  fi
}

# Registers the set of a slow file system at root $1 (the cold set or the
# latency set): the floor at the thread counts $2, the program with its
# default workers and with 2 (and the baseline's), and the peers, each
# compared with the best floor row.
slow_set() {
  local q w
  q=$(printf '%q' "$1")
  clear_set
  for w in $2; do
    add "floor -workers $w" "floor -workers $w" "$floor -total -workers $w $q"
  done
  if ((have_cli)); then
    add "sizemole -n 15" "best floor" "$sizemole -n 15 $q"
    add "sizemole -n 15 -workers 2" "best floor" "$sizemole -n 15 -workers 2 $q"
  fi
  if [[ -n $base_sizemole ]]; then
    add "baseline sizemole -n 15" "best floor" "$base_sizemole -n 15 $q"
    add "baseline sizemole -n 15 -workers 2" "best floor" "$base_sizemole -n 15 -workers 2 $q"
  fi
  if have gdu; then add "gdu -n -p -s -a" "best floor" "gdu -n -p -s -a $q"; fi
  if have ncdu; then add "ncdu -0 -o /dev/null" "best floor" "ncdu -0 -o /dev/null $q"; fi
}

# Registers the wide set on the directory $1: the program and the walker on
# one and two workers against the floor on one thread (and on two).
wide_set() {
  local q w
  q=$(printf '%q' "$1")
  clear_set
  for w in 1 2; do
    add "floor -workers $w" "floor -workers 1" "$floor -total -workers $w $q"
  done
  for w in 1 2; do
    if ((have_walker)); then
      add "walk_driver -workers $w" "floor -workers 1" "$walk_driver -workers $w $q"
      add "walk_driver -dirs -workers $w" "floor -workers 1" "$walk_driver -dirs -workers $w $q"
    fi
    if ((have_cli)); then
      add "sizemole -n 15 -workers $w" "floor -workers 1" "$sizemole -n 15 -workers $w $q"
    fi
    if [[ -n $base_sizemole ]]; then
      add "baseline sizemole -n 15 -workers $w" "floor -workers 1" \
        "$base_sizemole -n 15 -workers $w $q"
    fi
  done
}

# --- report ------------------------------------------------------------------

# Prints the first line of a tool's version text, named after the tool.
tool_version() {
  local line
  have "$1" || { echo "$1 not installed"; return; }
  line=$("$@" 2>&1 | head -n 1 | tr -s ' \t' ' ') || true
  [[ $line == *"$1"* ]] || line="$1 ${line#Version: }"
  printf '%s\n' "$line"
}

echo "# sizemole walk benchmark"
echo
echo "- date: $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "- machine: $(uname -srm); $(nproc) processors ($(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)); $(awk '/MemTotal/ { printf "%.0f GiB RAM", $2 / 1048576 }' /proc/meminfo)"
echo "- file system of the trees: $(df -T "$work" | awk 'NR == 2 { print $2 }')"
echo "- build: $build ($build_type)"
echo "- runs: 1 warm-up + $runs measured per command, round-robin; medians of wall and CPU (user + system), largest peak RSS"
echo "- peers: $(tool_version gdu --version | tr -s ' ' | cut -c1-40); $(tool_version ncdu -v); $(tool_version bfs --version); $(tool_version find --version)"
echo "- load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"

if ((do_cold)); then
  if [[ $(id -u) -ne 0 || ! -w /proc/sys/vm/drop_caches ]]; then
    log "the cold set drops the page cache, which needs root: skipped"
    echo
    echo "## Cold: skipped (dropping the page cache needs root)"
  else
    tree=$(tree_for "$tree_files")
    log "measuring cold on $tree"
    slow_set "$tree" "2 16 64"
    prep="sync; echo 3 > /proc/sys/vm/drop_caches"
    warmup=0
    measure "$raw/cold"
    prep=""
    warmup=1
    echo
    echo "## Cold: generated tree of $tree_files files, page cache dropped before every run ($tree)"
    echo
    table "$raw/cold"
    commands_used "$raw/cold"
  fi
fi

if ((do_latency)); then
  latency_files=30000
  tree=$(tree_for "$latency_files")
  mnt=$work/delayfs-mnt
  mkdir -p "$mnt"
  if [[ ! -x $delayfs ]]; then
    log "delayfs was not built (libfuse3 missing): the latency set is skipped"
  elif [[ ! -e /dev/fuse ]]; then
    log "no /dev/fuse here: the latency set is skipped"
  else
    mountpoint -q "$mnt" && { fusermount3 -u "$mnt" 2>/dev/null || umount "$mnt"; }
    "$delayfs" -delay "$delay_ms" "$tree" "$mnt" &
    delayfs_pid=$!
    # Unmounted however the script ends.
    trap 'fusermount3 -u "$mnt" 2>/dev/null || umount "$mnt" 2>/dev/null || true' EXIT
    for _ in $(seq 50); do mountpoint -q "$mnt" && break; sleep 0.1; done
    if ! mountpoint -q "$mnt"; then
      log "delayfs did not mount $mnt: the latency set is skipped"
    else
      log "measuring over delayfs ($delay_ms ms a call) on $tree"
      slow_set "$mnt" "16 64 256"
      # Entries and attributes the kernel keeps for a second run out first.
      prep="sleep 1.1"
      measure "$raw/latency"
      prep=""
      echo
      echo "## Latency: delayfs, $delay_ms ms a call, over the generated tree of $latency_files files ($tree)"
      echo
      table "$raw/latency"
      commands_used "$raw/latency"
    fi
    fusermount3 -u "$mnt" 2>/dev/null || umount "$mnt" 2>/dev/null || true
    wait "$delayfs_pid" 2>/dev/null || true
    trap - EXIT
  fi
fi

if ((do_wide)); then
  tree=$(tree_for 1000000 wide)
  log "measuring on $tree"
  wide_set "$tree"
  measure "$raw/wide"
  echo
  echo "## Wide directory: 1,000,000 empty files in one ($tree)"
  echo
  table "$raw/wide"
  commands_used "$raw/wide"
fi

((special)) && tree="" || tree=$(tree_for "$tree_files")
if ((do_others)); then
  log "measuring on $tree"
  comparison_set "$tree"
  measure "$raw/tree"
  echo
  echo "## Generated tree: $tree_files files, seed $seed ($tree)"
  echo
  table "$raw/tree"
  commands_used "$raw/tree"
fi

if ((!special)); then
  log "measuring the reporting options on $tree"
  options_set "$tree"
  measure "$raw/options"
  echo
  echo "## Reporting options: generated tree, 2 workers"
  echo
  table "$raw/options"
  if [[ -n $baseline ]] && ((have_cli)); then
    echo
    echo "This build against the baseline $baseline, the same rounds:"
    echo
    baseline_table "$raw/options"
  fi
  commands_used "$raw/options"
fi

if ((do_others)); then
  tree=$(tree_for "$tree_files" ties)
  log "measuring on $tree"
  comparison_set "$tree"
  measure "$raw/ties"
  echo
  echo "## All-ties tree: the same $tree_files files, every one empty ($tree)"
  echo
  table "$raw/ties"
  commands_used "$raw/ties"

  tree=$(tree_for "$deep_files" deep)
  log "measuring on $tree"
  comparison_set "$tree"
  measure "$raw/deep"
  echo
  echo "## Deep tree: $deep_files files in chains 1,500 directories deep, seed $seed ($tree)"
  echo
  table "$raw/deep"
  commands_used "$raw/deep"
fi

if ((do_usr)); then
  log "measuring on /usr"
  comparison_set /usr
  measure "$raw/usr"
  echo
  echo "## /usr"
  echo
  table "$raw/usr"
  commands_used "$raw/usr"
fi

if ((scale && !have_walker)); then
  log "warning: no walk_driver, so no scale set"
elif ((scale)); then
  # Nanoseconds per entry of a time $1 over $2 entries.
  per_entry() { awk -v t="$1" -v n="$2" 'BEGIN { printf "%.0f", (n > 0) ? t * 1e9 / n : 0 }'; }
  # Spread of the numbers given: largest over smallest, minus one, in percent.
  spread() {
    awk 'BEGIN { lo = -1 }
      { for (i = 1; i <= NF; i++) { if (lo < 0 || $i < lo) lo = $i; if ($i > hi) hi = $i } }
      END { printf "%.1f", (lo > 0) ? (hi / lo - 1) * 100 : 0 }' <<<"$*"
  }
  scale_sizes=(100000 300000 1200000)
  scale_rows=(floor walk dirs)
  ((have_cli)) && scale_rows+=(byext allocated)
  declare -A entries wall_ns cpu_ns rss
  for count in "${scale_sizes[@]}"; do
    t=$(tree_for "$count")
    q=$(printf '%q' "$t")
    log "measuring the scale set on $t"
    clear_set
    add "floor -workers 2" "floor -workers 2" "$floor -total -workers 2 $q"
    add "walk_driver -workers 2" "floor -workers 2" "$walk_driver -workers 2 $q"
    add "walk_driver -dirs -workers 2" "floor -workers 2" "$walk_driver -dirs -workers 2 $q"
    if ((have_cli)); then
      add "sizemole -by-ext -workers 2" "floor -workers 2" "$sizemole -quiet -by-ext -workers 2 $q"
      add "sizemole -allocated -workers 2" "floor -workers 2" "$sizemole -quiet -allocated -workers 2 $q"
    fi
    measure "$raw/scale-$count"
    # Entries the walker saw: every directory read and every entry listed in one.
    n=$(awk '{ for (i = 1; i < NF; i++) if ($i == "dirs" || $i == "files" || $i == "skipped" || $i == "errors") s += $(i + 1) } END { print s + 0 }' "$raw/scale-$count/1.err")
    entries[$count]=$n
    for i in "${!scale_rows[@]}"; do
      read -r w c r _ _ < <(stats "$raw/scale-$count/$i.tsv")
      key=${scale_rows[i]}-$count
      wall_ns[$key]=$(per_entry "$w" "$n")
      cpu_ns[$key]=$(per_entry "$c" "$n")
      rss[$key]=$r
    done
  done

  echo
  echo "## Scale: 2 workers, trees of 100,000 to 1,200,000 files (seed $seed)"
  echo
  echo "Time per entry (directories and files) in ns, median wall and median CPU (user + system):"
  echo
  echo "| files | entries | floor wall | walk_driver wall | walk_driver -dirs wall | floor CPU | walk_driver CPU | walk_driver -dirs CPU | walk_driver peak RSS (MiB) | walk_driver -dirs peak RSS (MiB) |"
  echo "|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|"
  for count in "${scale_sizes[@]}"; do
    printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$count" "${entries[$count]}" \
      "${wall_ns[floor-$count]}" "${wall_ns[walk-$count]}" "${wall_ns[dirs-$count]}" \
      "${cpu_ns[floor-$count]}" "${cpu_ns[walk-$count]}" "${cpu_ns[dirs-$count]}" \
      "${rss[walk-$count]}" "${rss[dirs-$count]}"
  done
  # Prints "wall W %, CPU C %": the spreads of one row over the three trees.
  row_spread() {
    local -a w c
    local count
    for count in "${scale_sizes[@]}"; do
      w+=("${wall_ns[$1-$count]}")
      c+=("${cpu_ns[$1-$count]}")
    done
    printf 'wall %s %%, CPU %s %%' "$(spread "${w[@]}")" "$(spread "${c[@]}")"
  }
  flat() { awk -v a="${rss[$1-1200000]}" -v b="${rss[$1-300000]}" 'BEGIN { printf "%+.1f", a - b }'; }
  echo
  echo "- memory flatness, peak RSS at 1,200,000 files minus at 300,000 (target at most 4 MiB):" \
    "walk_driver $(flat walk) MiB, walk_driver -dirs $(flat dirs) MiB"
  if ((have_cli)); then
    # The peak RSS of one row on every tree, in MiB: "4.3, 4.4, 4.5".
    peaks() {
      local c out=""
      for c in "${scale_sizes[@]}"; do out+="${out:+, }${rss[$1-$c]}"; done
      printf '%s' "$out"
    }
    echo "- memory flatness of the command line's reporting options, same measure:" \
      "sizemole -by-ext $(flat byext) MiB (peaks $(peaks byext) MiB)," \
      "sizemole -allocated $(flat allocated) MiB (peaks $(peaks allocated) MiB)"
  fi
  echo "- linearity, spread of the time per entry over the three trees, largest over smallest" \
    "(target within 15 %): walk_driver $(row_spread walk); walk_driver -dirs $(row_spread dirs);" \
    "floor $(row_spread floor) (the floor's spread is the machine's noise)"
fi

echo
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg). Raw measurements: $raw"
log "done; raw measurements in $raw"
