#!/usr/bin/env bash
# Times the photo job on photos of a real camera's size against floors a user would recognise,
# all run side by side on the same photos, and prints the median of the repetitions:
#   kestry prep   the whole command, `kestry prep EXPORT --images copy --masks none`;
#   images stage  the images stage alone (images_stage_bench), all cores;
#   cp -r         the photo folders copied;
#   cp + sha256   `cp -r`, then one `sha256sum` over all the copies (the floor);
#   cp + exiv2    `cp -r`, then one `exiv2` process writing GPS tags into all the copies (what a
#                 user would run instead).
# Targets: the whole command at most 1.3 times the floor, and faster than cp + exiv2. Other work
# on the machine takes cores from the runs, so the load average is printed beside the figures.
#
# The photos (IMAGES_BENCH_PHOTOS, default 300) are 4000 x 3000 with photographic noise at JPEG
# quality 92, about 5 MB each (tools/make_bench_photos.py); the export is generated once under
# BUILD/bench-data and kept. Repetitions: IMAGES_BENCH_REPS (default 3).
set -euo pipefail
build=${1:-build}
bench=$build/bench/images_stage_bench
kestry=$build/bin/kestry
[[ -x $bench && -x $kestry ]] || {
  echo "images_stage_bench or kestry is not built (configure with -DKESTRY_BENCH=ON)"
  exit 0
}
command -v exiv2 > /dev/null || { echo "exiv2 is not installed; skipping the images benchmark"; exit 0; }
photos=${IMAGES_BENCH_PHOTOS:-300}
reps=${IMAGES_BENCH_REPS:-3}
python=/usr/bin/python3
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/bench/prep_status.bash"
data=$build/bench-data/photos-$photos
if [[ ! -f $data/.complete ]]; then
  rm -rf "$data"
  echo "generating $photos photos of 4000 x 3000 under $data ..."
  "$python" "$here/tools/gen_export.py" "$data/export" --frames $(((photos + 1) / 2)) \
    --photo-size 64 --prj site --raw "$data/raw" > /dev/null
  "$python" "$here/tools/make_bench_photos.py" "$data/export"
  touch "$data/.complete"
fi
# The camera files say the photos' size (kept exports made before they did are mended too).
"$python" "$here/tools/set_photo_size.py" "$data/export" 4000 3000
export_dir=$data/export
work=$(mktemp -d "$build/bench-data/images-run.XXXXXX")
trap 'rm -rf "$work"' EXIT
cores=$(nproc)
mapfile -t files < <(find "$export_dir/Camera1" "$export_dir/Camera2" -name '*.jpg' | sort)

now() { date +%s.%N; }
since() { awk -v a="$(now)" -v b="$1" 'BEGIN {print a - b}'; }
copy_photos() { mkdir "$1" && cp -r "$export_dir/Camera1" "$export_dir/Camera2" "$1/"; }
cp_run() {
  rm -rf "$work/cp"
  local t0; t0=$(now)
  copy_photos "$work/cp"
  since "$t0"
}
floor_run() {
  rm -rf "$work/floor"
  local t0; t0=$(now)
  copy_photos "$work/floor"
  sha256sum "$work"/floor/Camera*/*.jpg > /dev/null
  since "$t0"
}
exiv2_run() {
  rm -rf "$work/exiv2"
  local t0; t0=$(now)
  copy_photos "$work/exiv2"
  exiv2 \
    -M'set Exif.GPSInfo.GPSVersionID 2 3 0 0' \
    -M'set Exif.GPSInfo.GPSLatitudeRef N' -M'set Exif.GPSInfo.GPSLatitude 33/1 30/1 1234567/100000' \
    -M'set Exif.GPSInfo.GPSLongitudeRef W' -M'set Exif.GPSInfo.GPSLongitude 86/1 15/1 7654321/100000' \
    -M'set Exif.GPSInfo.GPSAltitudeRef 0' -M'set Exif.GPSInfo.GPSAltitude 1250000/10000' \
    -M'set Exif.GPSInfo.GPSTimeStamp 12/1 15/1 4530/100' -M'set Exif.GPSInfo.GPSDateStamp 2025:03:15' \
    mo "$work"/exiv2/Camera*/*.jpg > /dev/null
  since "$t0"
}
stage_run() {
  rm -rf "$work/stage"
  "$bench" "$export_dir" "$data/raw" "$work/stage" copy
}
prep_run() {  # wall seconds; the processor seconds (user + system) go to $work/prep.cpu
  rm -rf "$work/prep"
  local t0; t0=$(now)
  local status=0
  /usr/bin/time -f '%U %S' -o "$work/prep.time" "$kestry" prep "$export_dir" --out "$work/prep" \
    --images copy --masks none --raw "$data/raw" > "$work/prep.out" 2> "$work/prep.log" ||
    status=$?
  prep_did_all_its_work "$status" "$work/prep.out" ||
    { cat "$work/prep.out" "$work/prep.log" >&2; exit 1; }
  since "$t0"
  tail -1 "$work/prep.time" | awk '{print $1 + $2}' >> "$work/prep.cpu"
}
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

load_before=$(cut -d' ' -f1 /proc/loadavg)
prep_runs=(); stage_runs=(); cp_runs=(); floor_runs=(); exiv2_runs=()
prep_run > /dev/null  # warm the page cache once
: > "$work/prep.cpu"
for ((r = 0; r < reps; ++r)); do
  prep_runs+=("$(prep_run)")
  rm -rf "$work/prep"
  stage_runs+=("$(stage_run)")
  rm -rf "$work/stage"
  cp_runs+=("$(cp_run)")
  rm -rf "$work/cp"
  floor_runs+=("$(floor_run)")
  rm -rf "$work/floor"
  exiv2_runs+=("$(exiv2_run)")
  rm -rf "$work/exiv2"
done
load_after=$(cut -d' ' -f1 /proc/loadavg)
p=$(median "${prep_runs[@]}"); s=$(median "${stage_runs[@]}"); c=$(median "${cp_runs[@]}")
f=$(median "${floor_runs[@]}"); e=$(median "${exiv2_runs[@]}")
mapfile -t cpu < "$work/prep.cpu"
pc=$(median "${cpu[@]}")
mib=$(du -cm "${files[@]}" | tail -1 | cut -f1)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
printf 'photo job: %d photos (%s MiB) on %d cores, load average %s before and %s after\n' \
  "${#files[@]}" "$mib" "$cores" "$load_before" "$load_after"
printf '  kestry prep (whole) %.3f s (%.1f processor s)\n' "$p" "$pc"
printf '  images stage        %.3f s\n' "$s"
printf '  cp -r               %.3f s\n' "$c"
printf '  cp + sha256sum      %.3f s\n' "$f"
printf '  cp + exiv2 (GPS)    %.3f s\n' "$e"
printf '  kestry prep / (cp + sha256sum) = %s (target <= 1.3)\n' "$(ratio "$p" "$f")"
printf '  (cp + exiv2) / kestry prep = %s (target above 1: kestry is faster)\n' "$(ratio "$e" "$p")"
printf '  images stage / (cp + sha256sum) = %s; kestry prep / cp -r = %s\n' \
  "$(ratio "$s" "$f")" "$(ratio "$p" "$c")"
