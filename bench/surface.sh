#!/usr/bin/env bash
# Prints the surface stage's points per second over a generated cloud (two passes) against
# `cat cloud > /dev/null` on the same file, the I/O floor, and its memory next to the grid's.
# usage: bench/surface.sh [BUILD] [POINTS]   (POINTS defaults to 2,000,000; the full-size
# check is 20000000)
set -euo pipefail
build=${1:-build}
points=${2:-${SURFACE_BENCH_POINTS:-2000000}}
bench=$build/bench/surface_bench
[[ -x $bench ]] || { echo "surface_bench is not built (configure with -DKESTRY_BENCH=ON)"; exit 0; }
here=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cloud=$tmp/cloud.las
/usr/bin/python3 "$here/tools/gen_cloud.py" "$cloud" --bench "$points"
cat "$cloud" > /dev/null  # both sides then read from the page cache
start=$(date +%s.%N)
cat "$cloud" > /dev/null
end=$(date +%s.%N)
out=$("$bench" "$cloud")
echo "$out"
/usr/bin/python3 - "$points" "$start" "$end" "$out" <<'PY'
import re, sys
points, start, end, out = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
floor = points / max(end - start, 1e-9)
ours = float(re.search(r"([0-9.]+) points/s per pass", out).group(1))
print(f"cat floor {floor:,.0f} points/s; surface {ours:,.0f} points/s per pass; "
      f"floor/surface {floor / ours:.2f} (target at most 2)")
PY
