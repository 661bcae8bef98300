#!/usr/bin/env bash
# Start-up of `sizemole.exe -version` under Wine against a static C++
# "hello" (bench/hello.cpp) built by the same cross compiler, side by side:
# rounds of hyperfine alternate which one goes first, and the ratio is
# sizemole over hello (wall time: of the medians; CPU: of the mean user +
# system time), the median over the rounds (the machine is shared and
# noisy). One wineserver stays up for all runs, so each run is the program
# starting, not Wine. A second executable, when given, is measured in the
# same rounds (an older build, say).
#
# usage: bench/startup_windows.sh [SIZEMOLE.EXE [OTHER.EXE]] [-- rounds runs]
#   default: build-windows-release/sizemole.exe (built if missing), 10 rounds of 100 runs
set -euo pipefail
cd "$(dirname "$0")/.."

exes=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do exes+=("$(realpath "$1")"); shift; done
[ "${1:-}" = -- ] && shift
rounds=${1:-10}
runs=${2:-100}
if [ ${#exes[@]} -eq 0 ]; then
  [ -f build-windows-release/sizemole.exe ] || scripts/build-windows.sh >/dev/null
  exes=("$PWD/build-windows-release/sizemole.exe")
fi
command -v hyperfine >/dev/null || scripts/deps.sh --windows hyperfine

work=/tmp/windows-bench-startup
mkdir -p "$work"
x86_64-w64-mingw32-g++-posix -O2 -static -s bench/hello.cpp -o "$work/hello.exe"
export WINEPREFIX=$work/prefix WINEDEBUG=-all HOME=$work/home
export WINEDLLOVERRIDES="mscoree,mshtml=;winebrowser.exe=d"
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
mkdir -p "$HOME"
[ -d "$WINEPREFIX" ] || { "$wine" wineboot --init >/dev/null 2>&1; "$wineserver" -w; }
"$wineserver" -p
trap '"$wineserver" -k 2>/dev/null || true' EXIT

commands=("$wine $work/hello.exe")
for exe in "${exes[@]}"; do commands+=("$wine $exe -version"); done
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for exe in "${exes[@]}"; do
  echo "$exe: $(stat -c %s "$exe") bytes, imports: $(x86_64-w64-mingw32-objdump -p "$exe" |
    sed -n 's/^\tDLL Name: //p' | tr '\n' ' ')"
done
for ((i = 0; i < rounds; i++)); do
  # Each round in another order.
  order=()
  for ((j = 0; j < ${#commands[@]}; j++)); do
    order+=("${commands[$(((i + j) % ${#commands[@]}))]}")
  done
  hyperfine -N --warmup 5 --runs "$runs" --export-json "$work/r$i.json" "${order[@]}" \
    >/dev/null 2>&1
done
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$work" "$rounds" "${commands[@]}" <<'PY'
import json, statistics, sys
work, rounds, commands = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
hello = commands[0]
for cmd in commands[1:]:
    wall, cpu, medians = [], [], []
    for i in range(rounds):
        res = {r["command"]: r for r in json.load(open(f"{work}/r{i}.json"))["results"]}
        h, s = res[hello], res[cmd]
        wall.append(s["median"] / h["median"])
        cpu.append((s["user"] + s["system"]) / (h["user"] + h["system"]))
        medians.append(f'{h["median"] * 1e3:.0f}/{s["median"] * 1e3:.0f}')
    wall.sort()
    cpu.sort()
    print(cmd.split()[1])
    print("  round medians (ms), hello/sizemole: " + ", ".join(medians))
    print(f"  wall ratio sizemole/hello: median {statistics.median(wall):.3f}, "
          f"range {wall[0]:.3f} to {wall[-1]:.3f} over {rounds} rounds")
    print(f"  CPU ratio sizemole/hello:  median {statistics.median(cpu):.3f}, "
          f"range {cpu[0]:.3f} to {cpu[-1]:.3f}")
PY
