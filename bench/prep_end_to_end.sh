#!/usr/bin/env bash
# Times a whole `kestry prep` (copy mode, every target, masks rim) of a two-camera export
# against the floor of what it delivers: `cp -r` of the export plus one sha256sum over its
# photos, side by side in the same run. Prints the medians and the ratio, for runs that passed
# and whose package checks again (bench/prep_status.bash); the photos the photometric lock looks
# at are views of the cloud (tools/gen_lock_scene.py), so a run can pass. The export is generated
# once per size under BUILD/bench-data and kept.
#
# Size: PREP_BENCH_FRAMES photos per camera (default 300, so 2 x 300) of PREP_BENCH_SIZE pixels
# square (default 1000; 3000 for full-size photos). Repetitions: PREP_BENCH_REPS (default 3).
set -euo pipefail
build=${1:-build}
kestry=$build/bin/kestry
[[ -x $kestry ]] || { echo "kestry is not built"; exit 0; }
frames=${PREP_BENCH_FRAMES:-300}
size=${PREP_BENCH_SIZE:-1000}
reps=${PREP_BENCH_REPS:-3}
python=/usr/bin/python3
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/bench/prep_status.bash"
data=$build/bench-data/prep-$frames-$size
# What the kept export was made by: an export made by an earlier recipe is made again.
recipe="4 pictures; lock scene 1"
if [[ ! -f $data/.complete || $(cat "$data/.complete") != "$recipe" ]]; then
  rm -rf "$data"
  mkdir -p "$data"
  echo "generating 2 x $frames photos of ${size}x$size under $data ..."
  # Four photos are rendered at full size and every frame's photo is one of them; the export
  # itself is generated with tiny photos and then given the large ones.
  "$python" "$here/tools/gen_export.py" "$data/big" --frames 2 --photo-size "$size" --prj site \
    --no-metashape --las-colour none > /dev/null
  mapfile -t big < <(find "$data/big/Camera1" "$data/big/Camera2" -name '*.jpg' | sort)
  "$python" "$here/tools/gen_export.py" "$data/export" --frames "$frames" --photo-size 64 \
    --prj site --cloud-points 20000 > /dev/null
  mapfile -t files < <(find "$data/export/Camera1" "$data/export/Camera2" -name '*.jpg' | sort)
  for i in "${!files[@]}"; do cp "${big[$((i % ${#big[@]}))]}" "${files[$i]}"; done
  "$python" "$here/tools/set_photo_size.py" "$data/export" "$size" "$size"
  # The photos the photometric lock looks at become views of the cloud, so the run passes its
  # guards and writes everything.
  "$python" "$here/tools/gen_lock_scene.py" "$data/export" --render lock \
    --cache "$build/bench-data/lock-photos" > /dev/null
  rm -rf "$data/big"
  echo "$recipe" > "$data/.complete"
fi
mapfile -t files < <(find "$data/export/Camera1" "$data/export/Camera2" -name '*.jpg' | sort)
work=$(mktemp -d "$build/bench-data/prep-run.XXXXXX")
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
elapsed() { awk -v a="$(now)" -v b="$1" 'BEGIN {print a - b}'; }
# One timed run into $work/package; its seconds go to $work/seconds. Only a run that did the
# whole job counts: any other ends the benchmark without a figure.
kestry_run() {
  rm -rf "$work/package"
  local t0; t0=$(now)
  local status=0
  "$kestry" prep "$data/export" --out "$work/package" --images copy --masks rim > "$work/out.txt" \
    2> "$work/err.txt" || status=$?
  elapsed "$t0" > "$work/seconds"
  if ! prep_passed "$kestry" "$status" "$work/out.txt" "$work/err.txt" "$work/package" \
    "${#files[@]}"; then
    echo "kestry prep end to end: no figures, since a timed run did not do the whole job" >&2
    exit 1
  fi
}
floor_run() {
  rm -rf "$work/copy"
  local t0; t0=$(now)
  cp -r "$data/export" "$work/copy"
  sha256sum "$work/copy/Camera1/"*.jpg "$work/copy/Camera2/"*.jpg > /dev/null
  elapsed "$t0"
}
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

kestry_run  # warm the page cache once
k_runs=(); f_runs=()
for ((r = 0; r < reps; ++r)); do
  kestry_run
  k_runs+=("$(cat "$work/seconds")")
  f_runs+=("$(floor_run)")
done
k=$(median "${k_runs[@]}"); f=$(median "${f_runs[@]}")
mib=$(du -cm "${files[@]}" | tail -1 | cut -f1)
printf 'kestry prep end to end: 2 x %d photos of %dx%d (%s MiB) on %d cores\n' "$frames" "$size" \
  "$size" "$mib" "$(nproc)"
grep '^verify: ' "$work/err.txt" | sed 's/^/  /'
printf '  kestry prep (copy, every target, masks rim)  %.3f s\n' "$k"
printf '  cp -r + sha256sum of the photos              %.3f s\n' "$f"
printf '  kestry / floor = %.2f\n' "$(awk -v a="$k" -v b="$f" 'BEGIN {print a / b}')"
