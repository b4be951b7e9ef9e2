#!/usr/bin/env bash
# Peak memory of `kestry verify` on a package whose photos were replaced by files far past a
# photo's size: VERIFY_MEMORY_PHOTOS photos (default 12) become sparse files of
# VERIFY_MEMORY_MB megabytes (default 510) of zeros, which the re-check reads whole. The photos
# the workers hold at once are bounded by the photo budget (1 GiB), whatever the thread count,
# so the peak stays near that bound instead of growing with the threads. Prints the peak
# resident size (from /usr/bin/time -v) and the verdict's first line, and fails when the peak
# passes its target of 1536 MiB (the budget and what the program holds besides).
set -euo pipefail
build=${1:-build}
kestry=$build/bin/kestry
[[ -x $kestry ]] || { echo "kestry is not built"; exit 0; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is not installed"; exit 0; }
photos=${VERIFY_MEMORY_PHOTOS:-12}
mb=${VERIFY_MEMORY_MB:-510}
python=/usr/bin/python3
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/bench/prep_status.bash"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$python" "$here/tools/gen_export.py" "$work/export" --frames $(((photos + 1) / 2)) \
  --prj site > /dev/null
# Photos and cloud of one scene, so the run passes and writes the whole package.
"$python" "$here/tools/gen_lock_scene.py" "$work/export" --render lock > /dev/null
status=0
"$kestry" prep "$work/export" --out "$work/package" --images copy --masks none \
  > "$work/prep.out" 2> "$work/prep.err" || status=$?
prep_passed "$kestry" "$status" "$work/prep.out" "$work/prep.err" "$work/package" \
  "$(find "$work/export/Camera1" "$work/export/Camera2" -name '*.jpg' | wc -l)" ||
  { echo "verify memory: no figures, since kestry prep did not write a whole package" >&2; exit 1; }
mapfile -t files < <(find "$work/package/images" -name '*.jpg' | sort | head -n "$photos")
for f in "${files[@]}"; do
  rm "$f"
  truncate -s "${mb}M" "$f"
done

status=0
/usr/bin/time -v "$kestry" verify "$work/package" > "$work/verify.out" 2> "$work/time.txt" ||
  status=$?
# The re-check must have gone through the photos to its verdict: a failed verification (its
# summary line "verify: FAIL - ...", then the failures naming the replaced photos). A crash, an
# error before the verdict or any other verdict means its peak describes less than the job.
summary=$(grep -m 1 '^verify: ' "$work/time.txt") || summary=
if [[ $status != 1 || $summary != "verify: FAIL - "* ]]; then
  echo "verify memory: no figures, since kestry verify did not finish its check (exit $status):" \
    "$(head -c 300 "$work/verify.out" | head -1)" >&2
  exit 1
fi
peak_kib=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
printf 'verify: %d photos replaced by %d MB sparse files, %d cores\n' "${#files[@]}" "$mb" \
  "$(nproc)"
printf '  peak resident size   %d MiB (target <= 1536; photo budget 1024 MiB)\n' \
  "$((peak_kib / 1024))"
printf '  verdict              %s\n' "$(head -c 160 "$work/verify.out" | head -1)"
((peak_kib <= 1536 * 1024))
