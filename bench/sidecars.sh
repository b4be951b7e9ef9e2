#!/usr/bin/env bash
# Times the sidecars stage, its re-read and the images stage (copy mode) in one run on a
# generated export of SIDECARS_BENCH_FRAMES frames per camera (default 5000) with photos of
# SIDECARS_BENCH_SIZE pixels square (default 256), and prints the time per frame and the
# sidecars' share of the images stage.
set -euo pipefail
build=${1:-build}
bench=$build/bench/sidecars_bench
[[ -x $bench ]] || { echo "sidecars_bench is not built (configure with -DKESTRY_BENCH=ON)"; exit 0; }
frames=${SIDECARS_BENCH_FRAMES:-5000}
size=${SIDECARS_BENCH_SIZE:-256}
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$here/tools/gen_export.py" "$work/export" --frames "$frames" --photo-size "$size" \
  --prj site --las-colour none --no-metashape > /dev/null
"$bench" "$work/export" "$work/package"
