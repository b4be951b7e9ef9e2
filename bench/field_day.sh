#!/usr/bin/env bash
# A field day's export: `kestry prep` with every target and --masks per-frame, timed side by
# side with its floor, `cp -r` of the export plus one `sha256sum` over the copies. Prints both
# with their processor seconds, the ratio, the run's peak memory, the share of the run each
# stretch of its log took, and the longest time the command line went without a line.
#
# usage: bench/field_day.sh [BUILD] [--frames N] [--points M]
#   N photos per camera (default FIELD_BENCH_FRAMES, else 1500: 2 x 1500 photos of 4000 x 3000,
#   about 16 GB); M cloud points (default 50,000,000 scaled to N / 1500).
# The export is generated once per size under BUILD/bench-data/field-N and kept; the copies
# are deleted after each timing. It needs about three times the export's size free.
# The eight photos the photometric lock looks at are views of the cloud (tools/gen_lock_scene.py),
# so the run passes; figures are printed only for a run that passed and whose package checks
# again (bench/prep_status.bash). Targets: the run at most 1.3 times its floor on an otherwise
# idle machine, peak memory under 2 GB, no silence longer than 5 s.
set -euo pipefail
build=build
frames=${FIELD_BENCH_FRAMES:-1500}
points=
while (($# > 0)); do
  case $1 in
    --frames) frames=$2; shift 2 ;;
    --points) points=$2; shift 2 ;;
    *) build=$1; shift ;;
  esac
done
[[ -n $points ]] || points=$((50000000 * frames / 1500))
kestry=$build/bin/kestry
[[ -x $kestry ]] || { echo "kestry is not built"; exit 0; }
python=/usr/bin/python3
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/bench/prep_status.bash"
data=$build/bench-data/field-$frames-$points
# What the kept export was made by: an export made by an earlier recipe is made again.
recipe="photos 4000x3000; field cloud; lock scene 1"
if [[ ! -f $data/.complete || $(cat "$data/.complete") != "$recipe" ]]; then
  rm -rf "$data"
  mkdir -p "$data"
  echo "generating 2 x $frames photos of 4000 x 3000 and $points points under $data ..."
  "$python" "$here/tools/gen_export.py" "$data/export" --frames "$frames" --photo-size 64 \
    --prj site --raw "$data/raw" > /dev/null
  "$python" "$here/tools/make_bench_photos.py" "$data/export"
  "$python" "$here/tools/set_photo_size.py" "$data/export" 4000 3000
  "$python" "$here/tools/gen_cloud.py" "$data/export" --field "$points"
  # The photos the photometric lock looks at become views of that cloud, so the run passes its
  # guards and writes everything, as a field day's run does.
  "$python" "$here/tools/gen_lock_scene.py" "$data/export" --render lock --cloud keep \
    --cache "$build/bench-data/lock-photos" > /dev/null
  echo "$recipe" > "$data/.complete"
fi
export_dir=$data/export
work=$(mktemp -d "$build/bench-data/field-run.XXXXXX")
trap 'rm -rf "$work"' EXIT

# wall and processor seconds (user + system, every process started) of a command; a command
# that fails makes it fail, printing nothing
timed() {
  local TIMEFORMAT='%3R %3U %3S' out
  out=$({ time "$@" > /dev/null 2>&1; } 2>&1 | tail -1) || return 1
  awk '{printf "%s %.3f\n", $1, $2 + $3}' <<< "$out"
}
floor_steps() {
  cp -r "$export_dir" "$work/floor"
  find "$work/floor" -type f -print0 | sort -z | xargs -0 sha256sum > /dev/null
}
# The run with each stderr line stamped as it comes (line_times.py), its peak memory from
# /usr/bin/time, and its status.
prep_steps() {
  {
    local status=0
    /usr/bin/time -f '%M' -o "$work/prep.rss" "$kestry" prep "$export_dir" --out "$work/prep" \
      --images copy --masks per-frame --raw "$data/raw" > "$work/prep.out" && status=0 ||
      status=$?
    echo "$status" > "$work/prep.status"
  } 2>&1 | "$python" "$here/tools/line_times.py" > "$work/prep.times"
}

cat "$export_dir"/Camera*/*.jpg "$export_dir"/Scanner1/* > /dev/null  # both from the page cache
load_before=$(cut -d' ' -f1 /proc/loadavg)
floor=$(timed floor_steps) ||
  { echo "field day: no figures, since the floor (cp -r + sha256sum) failed" >&2; exit 1; }
read -r fw fc <<< "$floor"
rm -rf "$work/floor"
read -r pw pc <<< "$(timed prep_steps)"
load_after=$(cut -d' ' -f1 /proc/loadavg)
cut -f2- "$work/prep.times" > "$work/prep.err"
photos=$(find "$export_dir/Camera1" "$export_dir/Camera2" -name '*.jpg' | wc -l)
if ! prep_passed "$kestry" "$(cat "$work/prep.status")" "$work/prep.out" "$work/prep.err" \
  "$work/prep" "$photos"; then
  tail -n 20 "$work/prep.out" "$work/prep.err" >&2
  echo "field day: no figures, since the timed run did not do the whole job" >&2
  exit 1
fi
rm -rf "$work/prep"
gib=$(du -sm "$export_dir" | awk '{printf "%.1f", $1 / 1024}')
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
printf 'field day: 2 x %d photos of 4000 x 3000, %d points, %s GiB; %d cores, load average %s before and %s after\n' \
  "$frames" "$points" "$gib" "$(nproc)" "$load_before" "$load_after"
printf '  kestry prep (every target, --masks per-frame) %.1f s (%.1f processor s)\n' "$pw" "$pc"
printf '  cp -r + sha256sum                              %.1f s (%.1f processor s)\n' "$fw" "$fc"
printf '  kestry prep / (cp -r + sha256sum) = %s (target <= 1.3 on an idle machine)\n' \
  "$(ratio "$pw" "$fw")"
printf '  %s; the package checks again with kestry verify\n' "$(grep -m 1 '^verify: ' "$work/prep.err")"
tail -1 "$work/prep.rss" | awk '{printf "  peak memory %.0f MiB (target < 2048)\n", $1 / 1024}'
"$python" "$here/tools/line_times.py" --summary < "$work/prep.times"
