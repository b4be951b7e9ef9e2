#!/usr/bin/env bash
# Times the images stage (tagged copies, all cores) against two baselines on the same photos,
# run side by side: cp plus one sha256sum per file (the floor), and cp plus one exiv2 per file
# writing GPS tags (what a user would run instead), both spread over all cores with xargs.
# Prints the median of the repetitions and the ratios.
#
# Size: IMAGES_BENCH_PHOTOS photos (default 40) of IMAGES_BENCH_SIZE pixels square (default
# 1000); the full case is IMAGES_BENCH_PHOTOS=300 IMAGES_BENCH_SIZE=3000. Repetitions:
# IMAGES_BENCH_REPS (default 3).
set -euo pipefail
build=${1:-build}
bench=$build/bench/images_stage_bench
[[ -x $bench ]] || { echo "images_stage_bench is not built (configure with -DKESTRY_BENCH=ON)"; exit 0; }
command -v exiv2 > /dev/null || { echo "exiv2 is not installed; skipping the images benchmark"; exit 0; }
photos=${IMAGES_BENCH_PHOTOS:-40}
size=${IMAGES_BENCH_SIZE:-1000}
reps=${IMAGES_BENCH_REPS:-3}
python=/usr/bin/python3
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cores=$(nproc)

# Rendering full-size photos is slow, so four are rendered and every frame's photo is one of
# them; the export itself is generated with tiny photos and then given the large ones.
"$python" "$here/tools/gen_export.py" "$work/big" --frames 2 --photo-size "$size" --prj site \
  --no-metashape --las-colour none > /dev/null
mapfile -t big < <(find "$work/big/Camera1" "$work/big/Camera2" -name '*.jpg' | sort)
"$python" "$here/tools/gen_export.py" "$work/export" --frames $(((photos + 1) / 2)) \
  --photo-size 64 --prj site --raw "$work/raw" --las-colour none > /dev/null
mapfile -t files < <(find "$work/export/Camera1" "$work/export/Camera2" -name '*.jpg' | sort)
for i in "${!files[@]}"; do cp "${big[$((i % ${#big[@]}))]}" "${files[$i]}"; done
printf '%s\0' "${files[@]}" > "$work/list"

now() { date +%s.%N; }
floor_run() {
  rm -rf "$work/floor"; mkdir "$work/floor"
  local t0; t0=$(now)
  xargs -0 -P "$cores" -n 8 cp -t "$work/floor" < "$work/list"
  find "$work/floor" -name '*.jpg' -print0 | xargs -0 -P "$cores" -n 1 sha256sum > /dev/null
  awk -v a="$(now)" -v b="$t0" 'BEGIN {print a - b}'
}
exiv2_run() {
  rm -rf "$work/exiv2"; mkdir "$work/exiv2"
  local t0; t0=$(now)
  xargs -0 -P "$cores" -n 8 cp -t "$work/exiv2" < "$work/list"
  find "$work/exiv2" -name '*.jpg' -print0 | xargs -0 -P "$cores" -n 1 exiv2 \
    -M'set Exif.GPSInfo.GPSVersionID 2 3 0 0' \
    -M'set Exif.GPSInfo.GPSLatitudeRef N' -M'set Exif.GPSInfo.GPSLatitude 33/1 30/1 1234567/100000' \
    -M'set Exif.GPSInfo.GPSLongitudeRef W' -M'set Exif.GPSInfo.GPSLongitude 86/1 15/1 7654321/100000' \
    -M'set Exif.GPSInfo.GPSAltitudeRef 0' -M'set Exif.GPSInfo.GPSAltitude 1250000/10000' \
    -M'set Exif.GPSInfo.GPSTimeStamp 12/1 15/1 4530/100' -M'set Exif.GPSInfo.GPSDateStamp 2025:03:15' \
    mo > /dev/null
  awk -v a="$(now)" -v b="$t0" 'BEGIN {print a - b}'
}
kestry_run() {
  rm -rf "$work/package"
  "$bench" "$work/export" "$work/raw" "$work/package" copy
}
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

kestry_runs=(); floor_runs=(); exiv2_runs=()
kestry_run > /dev/null  # warm the page cache and the pool once
for ((r = 0; r < reps; ++r)); do
  kestry_runs+=("$(kestry_run)")
  floor_runs+=("$(floor_run)")
  exiv2_runs+=("$(exiv2_run)")
done
k=$(median "${kestry_runs[@]}"); f=$(median "${floor_runs[@]}"); e=$(median "${exiv2_runs[@]}")
mib=$(du -cm "${files[@]}" | tail -1 | cut -f1)
printf 'images stage: %d photos of %dx%d (%s MiB) on %d cores\n' "${#files[@]}" "$size" "$size" "$mib" "$cores"
printf '  kestry copy mode   %.3f s\n  cp + sha256sum     %.3f s\n  cp + exiv2 (GPS)   %.3f s\n' "$k" "$f" "$e"
printf '  kestry / floor = %.2f (target <= 1.5)\n  exiv2 / kestry = %.2f (above 1: kestry is faster)\n' \
  "$(awk -v a="$k" -v b="$f" 'BEGIN {print a / b}')" "$(awk -v a="$e" -v b="$k" 'BEGIN {print a / b}')"
