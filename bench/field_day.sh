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
# Targets: the run at most 1.3 times its floor on an otherwise idle machine, peak memory under
# 2 GB, no silence longer than 5 s.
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
if [[ ! -f $data/.complete ]]; then
  rm -rf "$data"
  mkdir -p "$data"
  echo "generating 2 x $frames photos of 4000 x 3000 and $points points under $data ..."
  "$python" "$here/tools/gen_export.py" "$data/export" --frames "$frames" --photo-size 64 \
    --prj site --raw "$data/raw" > /dev/null
  "$python" "$here/tools/make_bench_photos.py" "$data/export"
  "$python" "$here/tools/set_photo_size.py" "$data/export" 4000 3000
  "$python" "$here/tools/gen_cloud.py" "$data/export" --field "$points"
  touch "$data/.complete"
fi
export_dir=$data/export
work=$(mktemp -d "$build/bench-data/field-run.XXXXXX")
trap 'rm -rf "$work"' EXIT

# wall and processor seconds (user + system, every process started) of a command
timed() {
  local TIMEFORMAT='%3R %3U %3S' out
  out=$({ time "$@" > /dev/null 2>&1; } 2>&1 | tail -1)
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
read -r fw fc <<< "$(timed floor_steps)"
rm -rf "$work/floor"
read -r pw pc <<< "$(timed prep_steps)"
load_after=$(cut -d' ' -f1 /proc/loadavg)
prep_did_all_its_work "$(cat "$work/prep.status")" "$work/prep.out" ||
  { cat "$work/prep.out" "$work/prep.times" >&2; exit 1; }
rm -rf "$work/prep"
gib=$(du -sm "$export_dir" | awk '{printf "%.1f", $1 / 1024}')
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
printf 'field day: 2 x %d photos of 4000 x 3000, %d points, %s GiB; %d cores, load average %s before and %s after\n' \
  "$frames" "$points" "$gib" "$(nproc)" "$load_before" "$load_after"
printf '  kestry prep (every target, --masks per-frame) %.1f s (%.1f processor s)\n' "$pw" "$pc"
printf '  cp -r + sha256sum                              %.1f s (%.1f processor s)\n' "$fw" "$fc"
printf '  kestry prep / (cp -r + sha256sum) = %s (target <= 1.3 on an idle machine)\n' \
  "$(ratio "$pw" "$fw")"
tail -1 "$work/prep.rss" | awk '{printf "  peak memory %.0f MiB (target < 2048)\n", $1 / 1024}'
"$python" "$here/tools/line_times.py" --summary < "$work/prep.times"
