#!/usr/bin/env bash
# Times the verification stage of a prep run (every photo read once, hashed whole and as its
# pixel stream, its export file's pixel stream hashed too, the tags audited) against one
# sha256sum over the same photos, side by side in the same run. Prints the medians and the
# ratio (target <= 1.3), when every run of the stage passed over a package that kestry prep
# wrote whole.
#
# Size: VERIFY_BENCH_PHOTOS photos (default 40) of VERIFY_BENCH_SIZE pixels square (default
# 1000); the full case is VERIFY_BENCH_PHOTOS=600 VERIFY_BENCH_SIZE=3000. Repetitions:
# VERIFY_BENCH_REPS (default 3).
set -euo pipefail
build=${1:-build}
bench=$build/bench/verify_stage_bench
kestry=$build/bin/kestry
[[ -x $bench ]] || { echo "verify_stage_bench is not built (configure with -DKESTRY_BENCH=ON)"; exit 0; }
photos=${VERIFY_BENCH_PHOTOS:-40}
size=${VERIFY_BENCH_SIZE:-1000}
reps=${VERIFY_BENCH_REPS:-3}
python=/usr/bin/python3
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/bench/prep_status.bash"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Rendering full-size photos is slow, so four are rendered and every frame's photo is one of
# them; the export itself is generated with tiny photos and then given the large ones.
"$python" "$here/tools/gen_export.py" "$work/big" --frames 2 --photo-size "$size" --prj site \
  --no-metashape --las-colour none > /dev/null
mapfile -t big < <(find "$work/big/Camera1" "$work/big/Camera2" -name '*.jpg' | sort)
"$python" "$here/tools/gen_export.py" "$work/export" --frames $(((photos + 1) / 2)) \
  --photo-size 64 --prj site --cloud-points 2000 > /dev/null
mapfile -t files < <(find "$work/export/Camera1" "$work/export/Camera2" -name '*.jpg' | sort)
for i in "${!files[@]}"; do cp "${big[$((i % ${#big[@]}))]}" "${files[$i]}"; done
"$python" "$here/tools/set_photo_size.py" "$work/export" "$size" "$size"
# The photos the photometric lock looks at become views of the cloud, so the run passes and the
# stage timed below has a whole package to verify.
"$python" "$here/tools/gen_lock_scene.py" "$work/export" --render lock \
  --cache "$build/bench-data/lock-photos" > /dev/null
status=0
"$kestry" prep "$work/export" --out "$work/package" --images copy --masks none > "$work/prep.out" \
  2> "$work/prep.err" || status=$?
prep_passed "$kestry" "$status" "$work/prep.out" "$work/prep.err" "$work/package" "${#files[@]}" ||
  { echo "verify stage: no figures, since kestry prep did not write a whole package" >&2; exit 1; }

now() { date +%s.%N; }
sha_run() {
  local t0; t0=$(now)
  sha256sum "$work/package/images/"*.jpg > /dev/null
  awk -v a="$(now)" -v b="$t0" 'BEGIN {print a - b}'
}
# The stage's seconds; a stage that errs or does not pass ends the benchmark without a figure.
verify_run() {
  "$bench" "$work/export" "$work/package" 2> "$work/verify.err" || {
    echo "verify stage: no figures, since the stage did not pass: $(tail -1 "$work/verify.err")" >&2
    return 1
  }
}
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

verify_run > /dev/null || exit 1  # warm the page cache and the pool once
v_runs=(); s_runs=()
for ((r = 0; r < reps; ++r)); do
  v_runs+=("$(verify_run)")
  s_runs+=("$(sha_run)")
done
v=$(median "${v_runs[@]}"); s=$(median "${s_runs[@]}")
mib=$(du -cm "$work/package/images/"*.jpg | tail -1 | cut -f1)
printf 'verify stage: %d photos of %dx%d (%s MiB) on %d cores\n' "${#files[@]}" "$size" "$size" \
  "$mib" "$(nproc)"
printf '  kestry verification   %.3f s\n  sha256sum             %.3f s\n' "$v" "$s"
printf '  verification / sha256sum = %.2f (target <= 1.3)\n' "$(awk -v a="$v" -v b="$s" 'BEGIN {print a / b}')"
