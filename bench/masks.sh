#!/usr/bin/env bash
# Frames per second of the mask stage per masks mode (design, files, saturated-ground
# measurement) on a generated export with photos of a real camera's size, where one per-frame
# mask's time goes on one thread (rendering the cut, encoding the PNG, writing the file), and the
# photos' decode time against djpeg's (the floor). The photos are 4000 x 3000 with photographic
# noise at JPEG quality 92 (tools/make_bench_photos.py), so the bench pays what a field run pays
# per photo. MASKS_BENCH_FRAMES photos per camera (default 20); the export is generated once per
# size under BUILD/bench-data and kept.
set -euo pipefail
build=${1:-build}
bench=$build/bench/masks_bench
[[ -x $bench ]] || { echo "masks_bench is not built (configure with -DKESTRY_BENCH=ON)"; exit 0; }
frames=${MASKS_BENCH_FRAMES:-20}
python=/usr/bin/python3
here=$(cd "$(dirname "$0")/.." && pwd)
data=$build/bench-data/masks-$frames
if [[ ! -f $data/.complete ]]; then
  rm -rf "$data"
  echo "generating 2 x $frames photos of 4000 x 3000 under $data ..."
  "$python" "$here/tools/gen_export.py" "$data/export" --frames "$frames" --photo-size 64 \
    --las-colour none --no-metashape > /dev/null
  "$python" "$here/tools/make_bench_photos.py" "$data/export"
  "$python" "$here/tools/set_photo_size.py" "$data/export" 4000 3000
  touch "$data/.complete"
fi
work=$(mktemp -d "$build/bench-data/masks-run.XXXXXX")
trap 'rm -rf "$work"' EXIT
printf 'load average %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
"$bench" "$data/export" "$work/out"
