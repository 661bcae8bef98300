#!/usr/bin/env bash
# Start-up time of `sizemole -version`, two executables compared: rounds of
# hyperfine alternate which one goes first, and the ratios are new over old
# (wall: of the medians; CPU: of the mean user + system time), the median
# over the rounds (the machine is shared and noisy).
#
# usage: bench/startup.sh OLD NEW [rounds]   (default 10 rounds of 300 runs)
set -euo pipefail
old=$1
new=$2
rounds=${3:-10}
command -v hyperfine >/dev/null || scripts/deps.sh hyperfine
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

ratios=()
for ((i = 0; i < rounds; i++)); do
  if ((i % 2 == 0)); then order=("$old" "$new"); else order=("$new" "$old"); fi
  hyperfine -N --warmup 30 --runs 300 --export-json "$out/r$i.json" \
    "${order[0]} -version" "${order[1]} -version" >/dev/null 2>&1
  ratios+=("$(python3 - "$out/r$i.json" "$old" "$new" <<'PY'
import json, sys
res = {r["command"].rsplit(" ", 1)[0]: r for r in json.load(open(sys.argv[1]))["results"]}
old, new = res[sys.argv[2]], res[sys.argv[3]]
cpu = lambda r: r["user"] + r["system"]
print(f'{new["median"] / old["median"]:.4f} {old["median"] * 1e6:.0f} {new["median"] * 1e6:.0f} '
      f'{cpu(new) / cpu(old):.4f}')
PY
)")
done
printf '%s\n' "${ratios[@]}" | python3 -c '
import statistics, sys
rows = [l.split() for l in sys.stdin if l.strip()]
r = sorted(float(x[0]) for x in rows)
c = sorted(float(x[3]) for x in rows)
print("round medians (us), old -> new: " + ", ".join(f"{x[1]}->{x[2]}" for x in rows))
print(f"wall ratio new/old: median {statistics.median(r):.3f}, range {r[0]:.3f} to {r[-1]:.3f} over {len(r)} rounds")
print(f"CPU ratio new/old:  median {statistics.median(c):.3f}, range {c[0]:.3f} to {c[-1]:.3f}")
'
