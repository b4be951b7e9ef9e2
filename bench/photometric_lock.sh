#!/usr/bin/env bash
# Times the photometric attitude lock at 1 thread and at LOCK_BENCH_THREADS threads (default:
# every processor) on a generated export of 2 x LOCK_BENCH_FRAMES frames (default 300) whose
# eight lock photos are LOCK_BENCH_SIZE pixels square (default 2048), rendered from a textured
# ground by tools/gen_lock_scene.py (kept under BUILD/bench-data/lock-photos for the next run),
# and prints the time per tested frame of each, when both runs scored every frame the lock looks
# at and agree; otherwise no figure and a failure.
set -euo pipefail
build=${1:-build}
bench=$build/bench/photometric_lock_bench
[[ -x $bench ]] || { echo "photometric_lock_bench is not built (configure with -DKESTRY_BENCH=ON)"; exit 0; }
frames=${LOCK_BENCH_FRAMES:-300}
size=${LOCK_BENCH_SIZE:-2048}
threads=${LOCK_BENCH_THREADS:-0}
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$here/tools/gen_export.py" "$work/export" --frames "$frames" --photo-size "$size" \
  --no-photos --las-colour none > /dev/null
/usr/bin/python3 "$here/tools/gen_lock_scene.py" "$work/export" --render lock \
  --cache "$build/bench-data/lock-photos" > /dev/null
"$bench" "$work/export" "$threads"
