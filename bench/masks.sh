#!/usr/bin/env bash
# Frames per second of the mask stage per masks mode (design, files, saturated-ground
# measurement) on a generated export, and the photos' decode time against djpeg's (the floor).
# Small by default; MASKS_BENCH_FRAMES (per camera) and MASKS_BENCH_SIZE (pixels) scale it,
# e.g. MASKS_BENCH_FRAMES=150 MASKS_BENCH_SIZE=3000 for 300 photos of 3000 x 3000.
set -euo pipefail
build=${1:-build}
bench=$build/bench/masks_bench
[[ -x $bench ]] || { echo "masks_bench is not built (configure with -DKESTRY_BENCH=ON)"; exit 0; }
frames=${MASKS_BENCH_FRAMES:-20}
size=${MASKS_BENCH_SIZE:-1000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 tools/gen_export.py "$work/export" --frames "$frames" --photo-size "$size" \
  --las-colour none --no-metashape > /dev/null
"$bench" "$work/export" "$work/out"
