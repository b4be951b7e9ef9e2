#!/usr/bin/env bash
# Times the photo job on photos of a real camera's size against floors a user would recognise,
# all run side by side on the same photos, and prints the median of the repetitions:
#   kestry prep   the whole command, `kestry prep EXPORT --images copy --masks none`;
#   images stage  the images stage alone (images_stage_bench), all cores;
#   cp -r         the photo folders copied;
#   cp + sha256   `cp -r`, then one `sha256sum` over all the copies (the floor);
#   cp + exiv2    `cp -r`, then one `exiv2` process writing GPS tags into all the copies (what a
#                 user would run instead).
# Each is printed with the processor seconds (user + system, every process it started) beside
# its wall time. Targets: the whole command at most 1.3 times the floor, faster than cp + exiv2,
# and at most 1.5 times the processor seconds of cp + exiv2 (a busy machine has no cores to
# spare for more). Other work on the machine takes cores from the runs, so the load average is
# printed beside the figures.
#
# The photos (IMAGES_BENCH_PHOTOS, default 300) are 4000 x 3000 with photographic noise at JPEG
# quality 92, about 5 MB each (tools/make_bench_photos.py); the export is generated once under
# BUILD/bench-data and kept; the eight the photometric lock looks at are views of the cloud
# (tools/gen_lock_scene.py), so the run passes. Figures are printed only when every timed run of
# kestry prep passed and its package checks again (bench/prep_status.bash), and every run of the
# images stage succeeded. Repetitions: IMAGES_BENCH_REPS (default 3).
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
# What the kept export was made by: an export made by an earlier recipe is made again.
recipe="photos 4000x3000; lock scene 1"
if [[ ! -f $data/.complete || $(cat "$data/.complete") != "$recipe" ]]; then
  rm -rf "$data"
  echo "generating $photos photos of 4000 x 3000 under $data ..."
  "$python" "$here/tools/gen_export.py" "$data/export" --frames $(((photos + 1) / 2)) \
    --photo-size 64 --prj site --raw "$data/raw" > /dev/null
  "$python" "$here/tools/make_bench_photos.py" "$data/export"
  "$python" "$here/tools/set_photo_size.py" "$data/export" 4000 3000
  # The photos the photometric lock looks at become views of the cloud, so the run passes its
  # guards and writes everything.
  "$python" "$here/tools/gen_lock_scene.py" "$data/export" --render lock \
    --cache "$build/bench-data/lock-photos" > /dev/null
  echo "$recipe" > "$data/.complete"
fi
export_dir=$data/export
work=$(mktemp -d "$build/bench-data/images-run.XXXXXX")
trap 'rm -rf "$work"' EXIT
cores=$(nproc)
mapfile -t files < <(find "$export_dir/Camera1" "$export_dir/Camera2" -name '*.jpg' | sort)

now() { date +%s.%N; }
since() { awk -v a="$(now)" -v b="$1" 'BEGIN {print a - b}'; }
copy_photos() { mkdir "$1" && cp -r "$export_dir/Camera1" "$export_dir/Camera2" "$1/"; }
# Runs a command and prints its wall seconds and the processor seconds (user + system) it and
# every process it started spent. A command that fails makes it fail, printing nothing.
timed() {
  local TIMEFORMAT='%3R %3U %3S' out
  out=$({ time "$@" > /dev/null 2>&1; } 2>&1 | tail -1) || return 1
  awk '{printf "%s %.3f\n", $1, $2 + $3}' <<< "$out"
}
cp_steps() { copy_photos "$work/cp"; }
floor_steps() {
  copy_photos "$work/floor"
  sha256sum "$work"/floor/Camera*/*.jpg > /dev/null
}
exiv2_steps() {
  copy_photos "$work/exiv2"
  exiv2 \
    -M'set Exif.GPSInfo.GPSVersionID 2 3 0 0' \
    -M'set Exif.GPSInfo.GPSLatitudeRef N' -M'set Exif.GPSInfo.GPSLatitude 33/1 30/1 1234567/100000' \
    -M'set Exif.GPSInfo.GPSLongitudeRef W' -M'set Exif.GPSInfo.GPSLongitude 86/1 15/1 7654321/100000' \
    -M'set Exif.GPSInfo.GPSAltitudeRef 0' -M'set Exif.GPSInfo.GPSAltitude 1250000/10000' \
    -M'set Exif.GPSInfo.GPSTimeStamp 12/1 15/1 4530/100' -M'set Exif.GPSInfo.GPSDateStamp 2025:03:15' \
    mo "$work"/exiv2/Camera*/*.jpg > /dev/null
}
cp_run() { rm -rf "$work/cp"; timed cp_steps; }
floor_run() { rm -rf "$work/floor"; timed floor_steps; }
exiv2_run() { rm -rf "$work/exiv2"; timed exiv2_steps; }
stage_run() {
  rm -rf "$work/stage"
  "$bench" "$export_dir" "$data/raw" "$work/stage" copy
}
prep_steps() {
  local status=0
  "$kestry" prep "$export_dir" --out "$work/prep" --images copy --masks none --raw "$data/raw" \
    > "$work/prep.out" 2> "$work/prep.log" || status=$?
  echo "$status" > "$work/prep.status"
}
# One timed run; its wall and processor seconds go to $work/prep.time. Only a run that did the
# whole job counts: any other ends the benchmark without a figure.
prep_run() {
  rm -rf "$work/prep"
  timed prep_steps > "$work/prep.time"
  if ! prep_passed "$kestry" "$(cat "$work/prep.status")" "$work/prep.out" "$work/prep.log" \
    "$work/prep" "${#files[@]}"; then
    echo "photo job: no figures, since a timed run of kestry prep did not do the whole job" >&2
    exit 1
  fi
}
# Appends the wall and processor seconds of one timed floor to the two arrays named; a floor
# that fails ends the benchmark without a figure.
take() {  # wall_array cpu_array function
  local -n walls=$1 cpus=$2
  local t w u
  t=$("$3") || { echo "photo job: no figures, since $3 failed" >&2; exit 1; }
  read -r w u <<< "$t"
  walls+=("$w")
  cpus+=("$u")
}
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

load_before=$(cut -d' ' -f1 /proc/loadavg)
prep_runs=(); prep_cpus=(); stage_runs=(); cp_runs=(); cp_cpus=(); floor_runs=(); floor_cpus=()
exiv2_runs=(); exiv2_cpus=()
prep_run  # warm the page cache once
for ((r = 0; r < reps; ++r)); do
  prep_run
  read -r w u < "$work/prep.time"; prep_runs+=("$w"); prep_cpus+=("$u")
  rm -rf "$work/prep"
  stage_runs+=("$(stage_run)")  # a failed run of the stage ends the benchmark here
  rm -rf "$work/stage"
  take cp_runs cp_cpus cp_run
  rm -rf "$work/cp"
  take floor_runs floor_cpus floor_run
  rm -rf "$work/floor"
  take exiv2_runs exiv2_cpus exiv2_run
  rm -rf "$work/exiv2"
done
load_after=$(cut -d' ' -f1 /proc/loadavg)
p=$(median "${prep_runs[@]}"); s=$(median "${stage_runs[@]}"); c=$(median "${cp_runs[@]}")
f=$(median "${floor_runs[@]}"); e=$(median "${exiv2_runs[@]}")
pc=$(median "${prep_cpus[@]}"); cc=$(median "${cp_cpus[@]}"); fc=$(median "${floor_cpus[@]}")
ec=$(median "${exiv2_cpus[@]}")
mib=$(du -cm "${files[@]}" | tail -1 | cut -f1)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
printf 'photo job: %d photos (%s MiB) on %d cores, load average %s before and %s after\n' \
  "${#files[@]}" "$mib" "$cores" "$load_before" "$load_after"
printf '  kestry prep (whole) %.3f s (%.1f processor s)\n' "$p" "$pc"
printf '  images stage        %.3f s\n' "$s"
printf '  cp -r               %.3f s (%.1f processor s)\n' "$c" "$cc"
printf '  cp + sha256sum      %.3f s (%.1f processor s)\n' "$f" "$fc"
printf '  cp + exiv2 (GPS)    %.3f s (%.1f processor s)\n' "$e" "$ec"
printf '  kestry prep / (cp + sha256sum) = %s (target <= 1.3)\n' "$(ratio "$p" "$f")"
printf '  (cp + exiv2) / kestry prep = %s (target above 1: kestry is faster)\n' "$(ratio "$e" "$p")"
printf '  processor seconds: kestry prep / (cp + exiv2) = %s (target <= 1.5)\n' \
  "$(ratio "$pc" "$ec")"
printf '  images stage / (cp + sha256sum) = %s; kestry prep / cp -r = %s\n' \
  "$(ratio "$s" "$f")" "$(ratio "$p" "$c")"
